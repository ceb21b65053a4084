// The window on Qt's offscreen platform: layout, tab order, folder list, and load / save
// through real button clicks on a copy of the sample mod.
#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QtTest>

#include "app/command_line.h"
#include "app/directory_list_box.h"
#include "app/musterly_u.h"
#include "app/qt_text.h"
#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/memory_fields.h"
#include "caps/outcome.h"
#include "caps/reasons.h"
#include "caps/window_layout.h"
#include "musterly_version.h"

namespace {

// The message box a window shows for `outcome`, as Messages() records it: the core's text
// alone, never one of the window's own.
QString Box(const caps::Outcome& outcome) {
  return QStringLiteral("Musterly for Vek Qarn|") + QString::fromUtf8(caps::MessageText(outcome));
}

// What the core returns for a load of the folder `list` has open, with its selection: run again
// on a fresh state, as a failed load changes nothing on the disk.
caps::Outcome LoadOf(const DirectoryListBox& list) {
  caps::CapState state;
  caps::MemoryFields fields;
  return caps::LoadOpened(state, fields, PathFromText(list.directory()), PathFromText(list.selectedDirectory()));
}

// A save of `mod` while the list has `opened` open, as the core reports it.
caps::Outcome SavedInto(const QString& mod, const QString& opened) {
  return {caps::Outcome::Kind::kSaved, caps::Outcome::Message::kSaved,
          caps::reason::SavedInto(PathFromText(mod), PathFromText(opened)), {PathFromText(mod)}};
}

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The letters a label, a message box or a tooltip shows for `text`: the text itself, or, where
// Qt takes it for rich text, what is left of it once the markup is read.
QString Displayed(const QString& text, Qt::TextFormat format) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// What `widget` tells screen readers as its `kind` of text.
QString Accessible(QWidget* widget, QAccessible::Text kind) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible ? accessible->text(kind) : QStringLiteral("(no accessible interface)");
}

// The tooltip on the screen; null when none is.
QLabel* ShownToolTip() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits("QTipLabel") && top->isVisible()) return qobject_cast<QLabel*>(top);
  }
  return nullptr;
}

// Runs `action` and closes every message box it shows, returning "title|text" of each, the
// text as the box shows it.
QStringList Messages(const std::function<void()>& action) {
  QStringList seen;
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&seen] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen << box->windowTitle() + "|" + Displayed(box->text(), box->textFormat());
      QVERIFY(box->icon() == QMessageBox::NoIcon);
      QCOMPARE(box->buttons().size(), 1);
      box->button(QMessageBox::Ok)->click();
    }
  });
  closer.start();
  action();
  closer.stop();
  return seen;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void CopyFolder(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& info : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    const QString target = to + "/" + info.fileName();
    if (info.isDir()) {
      CopyFolder(info.filePath(), target);
    } else {
      QVERIFY(QFile::copy(info.filePath(), target));
    }
  }
}

}  // namespace

class MusterlyWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setApplicationName(QStringLiteral("Musterly for Vek Qarn"));
    QVERIFY(temp_.isValid());
    mod_ = temp_.path() + "/sample-mod";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod_);
  }

  void layoutMatchesTheDesign_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    for (const caps::layout::Control& design : caps::layout::kControls) {
      const QString parent = design.parent.empty() ? QStringLiteral("Form1") : Latin1(design.parent);
      QTest::newRow(std::string(design.name).c_str())
          << parent << QRect(design.left, design.top, design.width, design.height) << Latin1(design.text);
    }
  }

  void layoutMatchesTheDesign() {
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TForm1 form;
    form.show();
    auto* control = form.findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
      QCOMPARE(box->title(), text);
      // Screen readers announce a group by its caption.
      QCOMPARE(box->accessibleName(), text);
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      QVERIFY(label->alignment() & Qt::AlignHCenter);
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), text);
      QVERIFY(!button->isDefault() && !button->autoDefault());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), QString());
    // Controls keep place and size when the window is resized.
    form.resize(600, 500);
    QCOMPARE(control->geometry(), geometry);
  }

  void windowAndAccessibility() {
    TForm1 form;
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Qarn musterly"));
    QCOMPARE(form.size(), QSize(281, 303));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.DirectoryListBox1->accessibleName(), QStringLiteral("folders"));
    // Each edit is named as the core names its field.
    for (const caps::CapFieldNames& names : caps::kCapFieldNames) {
      const auto* edit = form.findChild<QLineEdit*>(QString::fromStdString(std::string(names.name)));
      QVERIFY(edit);
      QCOMPARE(edit->accessibleName(), QString::fromStdString(std::string(names.accessible_name)));
    }
  }

  void tabOrder() {
    TForm1 form;
    form.show();
    QStringList order;
    QWidget* widget = form.DirectoryListBox1;
    do {
      if (widget->focusPolicy() & Qt::TabFocus) order << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != form.DirectoryListBox1);
    QCOMPARE(order, QStringList({"DirectoryListBox1", "empire_space", "rebel_space", "underworld_space",
                                 "others_space", "empire_ground", "rebel_ground", "underworld_ground",
                                 "planet_cap", "Button_load", "Button_save", "Button_exit"}));
  }

  void loadAndSaveThroughButtons() {
    // Loading before any folder is opened uses the working directory.
    const QString before = QDir::currentPath();
    QDir::setCurrent(mod_);
    TForm1 form;
    QDir::setCurrent(before);
    form.show();
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QCOMPARE(form.planet_cap->text(), QStringLiteral("12"));
    QCOMPARE(form.empire_space->text(), QStringLiteral("45"));
    QCOMPARE(form.others_space->text(), QStringLiteral("25"));
    QCOMPARE(form.rebel_ground->text(), QStringLiteral(" 16"));

    form.rebel_space->setText(QStringLiteral("4x"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); }),
             QStringList(Box({caps::Outcome::Kind::kRefused, caps::Outcome::Message::kEnterIntegers,
                              caps::reason::NotIntegers({{"the Rebel space cap", "4x"}}), {}})));
    form.rebel_space->clear();
    QTest::keyClicks(form.rebel_space, "41");
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); }),
             QStringList(Box(SavedInto(mod_, mod_))));
    QVERIFY(ReadFile(mod_ + "/data/xml/Factions.xml").contains("<Space_Tactical_Unit_Cap>41</Space_Tactical_Unit_Cap>\r\n"));

    // Another program changes a file after that save: the next save refuses and writes nothing.
    QFile constants(mod_ + "/data/xml/gameconstants.xml");
    QVERIFY(constants.open(QIODevice::Append));
    constants.write("<!-- edited elsewhere -->\r\n");
    constants.close();
    const QByteArray factions = ReadFile(mod_ + "/data/xml/Factions.xml");
    form.rebel_space->setText(QStringLiteral("42"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); }),
             QStringList(Box({caps::Outcome::Kind::kRefused, caps::Outcome::Message::kFilesChanged,
                              caps::reason::ChangedByAnother(PathFromText(mod_ + "/data/xml/gameconstants.xml")), {}})));
    QCOMPARE(ReadFile(mod_ + "/data/xml/Factions.xml"), factions);

    // A folder that is no mod folder, named in letters of several scripts: the window shows the
    // core's text, the folder in those letters.
    const QString odd = temp_.path() + QString::fromUtf8("/Zo\u00eb \u041c\u043e\u0434");
    QDir().mkpath(odd);
    form.DirectoryListBox1->setDirectory(odd);
    const QString shown = Box(LoadOf(*form.DirectoryListBox1));
    QVERIFY2(shown.contains(odd + "/data/xml/gameconstants.xml"), qPrintable(shown));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList(shown));
  }

  // A value longer than a line edit holds by default shows whole, so a save of another field
  // writes it back as it was.
  void longValueShowsWhole() {
    const QString mod = temp_.path() + "/long-value";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    const QString path = mod + "/data/xml/gameconstants.xml";
    QByteArray constants = ReadFile(path);
    const QByteArray long_value = QByteArray(40000, '0') + "7";
    constants.replace("<Max_Ground_Forces_On_Planet>12<", "<Max_Ground_Forces_On_Planet>" + long_value + "<");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(constants);
    file.close();
    TForm1 form;
    form.DirectoryListBox1->setDirectory(mod);
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QCOMPARE(form.planet_cap->text().toLatin1(), long_value);
    form.empire_space->setText(QStringLiteral("46"));
    Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); });
    QVERIFY(ReadFile(path).contains("<Max_Ground_Forces_On_Planet>" + long_value + "<"));
  }

  // Other factions whose caps differ: the others field's tooltip says so, and after a save
  // that set them all it has nothing left to say.
  void othersToolTipTellsTheirValues() {
    const QString mod = temp_.path() + "/differing-others";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    QFile expansion(mod + "/data/xml/Expansion_factions.xml");
    QByteArray bytes = ReadFile(expansion.fileName());
    bytes.replace(">25<", ">30<");
    QVERIFY(expansion.open(QIODevice::WriteOnly | QIODevice::Truncate));
    expansion.write(bytes);
    expansion.close();
    TForm1 form(nullptr, mod);
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QCOMPARE(form.others_space->text(), QStringLiteral("25"));
    QCOMPARE(form.others_space->toolTip(),
             QStringLiteral("The other factions' space caps hold 2 different values, from 25 to 30. A value typed "
                            "here replaces them all."));
    form.others_space->setText(QStringLiteral("27"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); }), QStringList(Box(SavedInto(mod, mod))));
    QCOMPARE(form.others_space->toolTip(), QString());
  }

  void folderListOpensOnDoubleClickAndEnterOnly() {
    QDir(temp_.path()).mkpath("list/Beta");
    QDir(temp_.path()).mkpath("list/alpha");
    QDir(temp_.path()).mkpath("list/.hidden");
    TForm1 form;
    form.show();
    DirectoryListBox* list = form.DirectoryListBox1;
    list->setDirectory(temp_.path() + "/list");
    const int subfolders_from = list->count() - 3;
    QStringList names;
    for (int i = subfolders_from; i < list->count(); ++i) names << list->item(i)->text();
    QCOMPARE(names, QStringList({".hidden", "alpha", "Beta"}));
    QCOMPARE(list->item(0)->text(), QDir::toNativeSeparators(QDir::rootPath()));
    // The folder icons follow once the list is drawn, for the entries of later folders too.
    QTRY_VERIFY(!list->item(0)->icon().isNull());

    auto click = [&](int row, bool twice) {
      const QPoint at = list->visualItemRect(list->item(row)).center();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
      if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    const QString opened = list->directory();
    const int opened_row = list->currentRow();
    click(list->count() - 1, false);
    QCOMPARE(list->directory(), opened);
    // The selection does not look opened: the opened folder alone is bold, described as opened
    // and keeps its open folder icon.
    QVERIFY(list->item(opened_row)->font().bold());
    QCOMPARE(list->item(opened_row)->data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("opened"));
    QVERIFY(list->currentItem()->isSelected() && list->currentRow() != opened_row);
    QVERIFY(!list->currentItem()->font().bold());
    QVERIFY(list->currentItem()->data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    QVERIFY(list->item(opened_row)->icon().cacheKey() != list->currentItem()->icon().cacheKey());
    // Load still uses the folder last opened, not the one merely selected, and says so.
    const QString shown = Box(LoadOf(*list));
    QVERIFY2(shown.contains("is missing.\nThe folder loaded was \"" + temp_.path() + "/list\""), qPrintable(shown));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList(shown));

    click(list->count() - 1, true);
    QCOMPARE(list->directory(), QDir::toNativeSeparators(temp_.path() + "/list/Beta"));
    QVERIFY(!list->item(list->count() - 1)->icon().isNull());
    list->setCurrentRow(list->count() - 2);  // "list", one level up
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(list->directory(), QDir::toNativeSeparators(temp_.path() + "/list"));

    // A folder that cannot be listed shows with no subfolders.
    list->setDirectory(temp_.path() + "/list/gone");
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("gone"));
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("error");
    const QString here = temp_.path();
    QTest::newRow("no folder: the working directory") << QStringList{"musterly"} << -1 << "" << "";
    QTest::newRow("a folder") << QStringList{"musterly", here} << -1 << QDir::toNativeSeparators(here) << "";
    // The window opens in the working directory with the message; the status when it closes is 2.
    QTest::newRow("a missing folder") << QStringList{"musterly", here + "/gone"} << -1 << ""
                                      << "musterly: Folder not found: " + here + "/gone";
    // A data file dragged onto the program opens its mod folder.
    QTest::newRow("a data file") << QStringList{"musterly", mod_ + "/data/xml/Factions.xml"} << -1
                                 << QDir::toNativeSeparators(mod_) << "";
    QTest::newRow("two folders") << QStringList{"musterly", here, here} << 2 << "" << "musterly: one folder at most, not 2";
    QTest::newRow("an unknown option") << QStringList{"musterly", "--frobnicate"} << 2 << ""
                                       << "musterly: Unknown option 'frobnicate'.";
    // The user's words escaped, so they cannot command the terminal.
    QTest::newRow("an unknown option with an escape") << QStringList{"musterly", "--fr\x1b]0;x\x07"} << 2 << ""
                                                      << "musterly: Unknown option 'fr\\x1b]0;x\\x07'.";
  }

  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    const CommandLine parsed = ParseCommandLine(arguments);
    QCOMPARE(parsed.exit_status, status);
    QCOMPARE(parsed.folder, folder);
    QCOMPARE(parsed.error, error);
    if (status == -1) {
      // The window's folder list opens where the command line says.
      TForm1 form(nullptr, parsed.folder);
      QCOMPARE(form.DirectoryListBox1->directory(),
               parsed.folder.isEmpty() ? QDir::toNativeSeparators(QDir::currentPath()) : parsed.folder);
    }
    QCOMPARE(parsed.status_after_window, error.contains("not found") ? 2 : 0);
    QCOMPARE(parsed.message.isEmpty(), !error.contains("not found"));
    QCOMPARE(ParseCommandLine({"musterly", "--version"}).output, QStringLiteral("musterly " MUSTERLY_VERSION "\n"));
  }

  void missingFolderMessageIsShownAndEscaped() {
    const QString typed = temp_.path() + QString::fromUtf8("/gone\x1b]0;x\x07");
    const CommandLine parsed = ParseCommandLine({"musterly", typed});
    QCOMPARE(parsed.exit_status, -1);
    const QString shown = temp_.path() + "/gone\\x1b]0;x\\x07";
    QCOMPARE(parsed.error, "musterly: Folder not found: " + shown);
    QVERIFY2(parsed.message.startsWith("Folder not found: " + shown + "\n\n"), qPrintable(parsed.message));
  }

  void dropOpensAFolder_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("opened");
    const QString data = mod_ + "/data";
    QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(data)} << true << data;
    QTest::newRow("a data file: its mod") << QList<QUrl>{QUrl::fromLocalFile(data + "/xml/Factions.xml")} << true
                                          << mod_;
    QTest::newRow("several: the first") << QList<QUrl>{QUrl::fromLocalFile(data), QUrl::fromLocalFile(mod_)} << true
                                        << data;
    // Nothing that names a local folder or file moves the list.
    QTest::newRow("a missing path") << QList<QUrl>{QUrl::fromLocalFile(mod_ + "/gone")} << false << mod_;
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://musterly.org/"))} << false << mod_;
    QTest::newRow("text only") << QList<QUrl>{} << false << mod_;
  }

  void dropOpensAFolder() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    QFETCH(QString, opened);
    TForm1 form(nullptr, mod_);
    form.show();
    QMimeData data;
    if (urls.isEmpty()) {
      data.setText(mod_);
    } else {
      data.setUrls(urls);
    }
    const QPoint middle = form.rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QCOMPARE(form.DirectoryListBox1->directory(), QDir::toNativeSeparators(opened));
    // The list shows what a double click on that folder would show: it is selected, last on its chain.
    QCOMPARE(form.DirectoryListBox1->currentItem()->text(), QFileInfo(opened).fileName());
  }

  // The caption names the loaded mod, and only while one is loaded; a save names the folder it
  // wrote, also when the list has moved on to another folder since the load.
  void captionAndSavedMessageNameTheMod() {
    const QString other = temp_.path() + "/modB";
    QDir().mkpath(other);
    TForm1 form(nullptr, mod_);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Qarn musterly"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QCOMPARE(form.windowTitle(), QStringLiteral("sample-mod - Qarn musterly"));
    QCOMPARE(form.accessibleDescription(), mod_);

    form.DirectoryListBox1->setDirectory(other);
    QCOMPARE(form.windowTitle(), QStringLiteral("sample-mod - Qarn musterly"));
    form.planet_cap->setText(QStringLiteral("77"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_save, Qt::LeftButton); }),
             QStringList(Box(SavedInto(mod_, other))));
    QVERIFY(ReadFile(mod_ + "/data/xml/gameconstants.xml").contains(">77<"));

    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }).size(), 1);
    QCOMPARE(form.windowTitle(), QStringLiteral("Qarn musterly"));
    QCOMPARE(form.accessibleDescription(), QString());
  }

  // The data folder itself opened: the window shows the core's reason, which names the mod
  // folder to open.
  void dataFolderReasonNamesTheMod() {
    TForm1 form(nullptr, mod_ + "/data/xml");
    const QString shown = Box(LoadOf(*form.DirectoryListBox1));
    QVERIFY2(shown.contains("open the mod folder \"" + mod_ + "\""), qPrintable(shown));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList(shown));
  }

  void enterPressesTheFocusedButton() {
    const QString mod = temp_.path() + "/enter-mod";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    TForm1 form(nullptr, mod);
    form.show();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      form.Button_load->setFocus();
      form.planet_cap->setText(QStringLiteral("99"));
      QCOMPARE(Messages([&] { QTest::keyClick(form.Button_load, key); }), QStringList());
      QCOMPARE(form.planet_cap->text(), QStringLiteral("12"));
      form.Button_save->setFocus();
      QCOMPARE(Messages([&] { QTest::keyClick(form.Button_save, key); }).size(), 1);
    }
    QVERIFY(form.isVisible());
    QCOMPARE(Messages([&] { QTest::keyClick(form.Button_exit, Qt::Key_Return); }), QStringList());
    QVERIFY(!form.isVisible());
  }

  // A field whose cap the files lack says why it is greyed, to the eye and to screen readers.
  void disabledFieldSaysWhy() {
    const QString mod = temp_.path() + "/no-planet-cap";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    QFile constants(mod + "/data/xml/gameconstants.xml");
    QByteArray bytes = ReadFile(constants.fileName());
    bytes.replace("Max_Ground_Forces_On_Planet", "Max_Ground_Forces_Elsewhere");
    QVERIFY(constants.open(QIODevice::WriteOnly | QIODevice::Truncate));
    constants.write(bytes);
    constants.close();
    TForm1 form(nullptr, mod);
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QVERIFY(!form.planet_cap->isEnabled());
    QCOMPARE(form.planet_cap->toolTip(), QStringLiteral("The files have no planetary cap."));
    QCOMPARE(form.planet_cap->accessibleDescription(), form.planet_cap->toolTip());
    QVERIFY(form.empire_space->isEnabled() && form.empire_space->toolTip().isEmpty());

    // Loaded again where the cap is there, the field has nothing left to explain.
    form.DirectoryListBox1->setDirectory(mod_);
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QVERIFY(form.planet_cap->isEnabled());
    QCOMPARE(form.planet_cap->toolTip(), QString());
    QCOMPARE(form.planet_cap->accessibleDescription(), QString());
  }

  // A folder named like markup shows as its letters wherever the window names it: the caption,
  // the list, a message box, a disabled field's tooltip and what screen readers are told.
  void namesFromTheDiskShowAsText() {
    const QString name = QStringLiteral("<h1>big &amp; [*]");
    const QString mod = temp_.path() + "/" + name;
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    // Doubled line breaks leave the ground caps on empty lines: their fields are disabled, and
    // the note says why, naming the file.
    QFile factions(mod + "/data/xml/Factions.xml");
    QByteArray bytes = ReadFile(factions.fileName());
    bytes.replace("\n", "\r\n");
    QVERIFY(factions.open(QIODevice::WriteOnly | QIODevice::Truncate));
    factions.write(bytes);
    factions.close();
    caps::CapState state;
    caps::MemoryFields fields;
    caps::LoadCaps(state, fields, PathFromText(mod));
    const QString note = QString::fromUtf8(caps::DisabledNote(state, caps::CapField::kRebelGround));
    QVERIFY2(note.contains(mod + "/data/xml/Factions.xml"), qPrintable(note));

    TForm1 form(nullptr, mod);
    form.show();
    QCOMPARE(form.DirectoryListBox1->currentItem()->text(), name);
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList());
    QCOMPARE(form.windowHandle()->title(), name + " - Qarn musterly");
    QCOMPARE(Accessible(&form, QAccessible::Name), name + " - Qarn musterly");
    QCOMPARE(Accessible(&form, QAccessible::Description), mod);

    QVERIFY(!form.rebel_ground->isEnabled());
    const QPoint at = form.rebel_ground->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, form.rebel_ground->mapToGlobal(at));
    QApplication::sendEvent(form.rebel_ground, &help);
    QLabel* tip = nullptr;
    QTRY_VERIFY((tip = ShownToolTip()) != nullptr);
    QCOMPARE(Displayed(tip->text(), tip->textFormat()), note);
    QToolTip::hideText();
    QCOMPARE(Accessible(form.rebel_ground, QAccessible::Description), note);

    // Messages that name it: a folder not found from the command line, in the first line, and
    // a folder that is no mod folder, in the reason.
    const CommandLine missing = ParseCommandLine({"musterly", mod + " gone"});
    QVERIFY2(missing.message.startsWith("Folder not found: " + mod + " gone\n"), qPrintable(missing.message));
    QCOMPARE(Messages([&] { form.ShowMessage(missing.message.toStdString()); }),
             QStringList("Musterly for Vek Qarn|" + missing.message));
    form.DirectoryListBox1->setDirectory(mod + "/data");
    const QString shown = Box(LoadOf(*form.DirectoryListBox1));
    QVERIFY2(shown.contains(name), qPrintable(shown));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_load, Qt::LeftButton); }), QStringList(shown));
    QCOMPARE(form.windowHandle()->title(), QStringLiteral("Qarn musterly"));
  }

  // Each button's letter with Alt presses it from a field, Ctrl+S saves, and no Alt+letter
  // types into the field. A button pressed by its letter shows itself pressed and clicks a
  // moment later: each effect is waited for.
  void keysPressTheButtons() {
    const QString mod = temp_.path() + "/keys-mod";
    CopyFolder(QStringLiteral(MUSTERLY_SAMPLE_MOD), mod);
    const QString constants = mod + "/data/xml/gameconstants.xml";
    TForm1 form(nullptr, mod);
    form.show();
    // The captions' letters are the design's; screen readers hear them without the marker.
    QCOMPARE(Accessible(form.Button_load, QAccessible::Name), QStringLiteral("load"));
    QCOMPARE(Accessible(form.Button_save, QAccessible::Name), QStringLiteral("save"));
    QCOMPARE(Accessible(form.Button_exit, QAccessible::Name), QStringLiteral("close"));
    // Typed into the field with the focus, the window active again after any message box (the
    // offscreen platform has no window manager to give it back).
    auto type = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const std::function<bool()>& done) {
      form.activateWindow();
      form.planet_cap->setFocus();
      if (!QTest::qWaitForWindowActive(&form)) return QStringList(QStringLiteral("the window is not active"));
      return Messages([&] {
        QTest::keyClick(form.planet_cap, key, modifiers);
        QTRY_VERIFY(done());
      });
    };
    form.planet_cap->setText(QStringLiteral("99"));
    QCOMPARE(type(Qt::Key_L, Qt::AltModifier, [&] { return form.planet_cap->text() == "12"; }), QStringList());

    form.planet_cap->setText(QStringLiteral("31"));
    QCOMPARE(type(Qt::Key_S, Qt::ControlModifier, [&] { return ReadFile(constants).contains(">31<"); }),
             QStringList(Box(SavedInto(mod, mod))));
    form.planet_cap->setText(QStringLiteral("32"));
    QCOMPARE(type(Qt::Key_S, Qt::AltModifier, [&] { return ReadFile(constants).contains(">32<"); }),
             QStringList(Box(SavedInto(mod, mod))));

    // A letter no button has does nothing, in the field too.
    for (const Qt::Key key : {Qt::Key_X, Qt::Key_1}) {
      QCOMPARE(type(key, Qt::AltModifier, [] { return true; }), QStringList());
    }
    QCOMPARE(form.planet_cap->text(), QStringLiteral("32"));
    QCOMPARE(type(Qt::Key_C, Qt::AltModifier, [&] { return !form.isVisible(); }), QStringList());
  }

  void closeEndsWithoutQuestion() {
    TForm1 form;
    form.show();
    form.planet_cap->setText(QStringLiteral("99"));
    QCOMPARE(Messages([&] { QTest::mouseClick(form.Button_exit, Qt::LeftButton); }), QStringList());
    QVERIFY(!form.isVisible());
  }

 private:
  QTemporaryDir temp_;
  QString mod_;
};

QTEST_MAIN(MusterlyWindowTest)
#include "musterly_u_test.moc"
