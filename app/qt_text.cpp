// Texts between Qt and the core.
#include "app/qt_text.h"

#include <QByteArray>
#include <QFile>

#include "caps/latin1.h"

// Bytes are read as Latin-1, not UTF-8: a lone 0xE9 becomes the one letter é, where UTF-8 decoding
// would put a replacement character.
QString TextFromBytes(std::string_view bytes) { return QString::fromStdU16String(caps::Latin1Letters<char16_t>(bytes)); }

std::string BytesFromText(const QString& text) { return caps::Latin1Bytes<char16_t>(text.toStdU16String()); }

std::filesystem::path PathFromText(const QString& path) {
#ifdef _WIN32
  // Windows paths are wide natively, so no code page can lose letters.
  return std::filesystem::path(path.toStdWString());
#else
  // Encoded as Qt's own file calls encode names; TextFromPath undoes it with decodeName.
  const QByteArray native = QFile::encodeName(path);
  return std::filesystem::path(std::string(native.constData(), static_cast<std::size_t>(native.size())));
#endif
}

QString TextFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}
