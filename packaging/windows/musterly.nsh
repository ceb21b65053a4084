; What the installer and the uninstaller both name: the registry keys the installation writes.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Musterly"
!define FOLDER_VERB "Software\Classes\Directory\shell\Musterly"
!define BACKGROUND_VERB "Software\Classes\Directory\Background\shell\Musterly"
