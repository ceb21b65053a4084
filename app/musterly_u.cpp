// The main window: fixed layout designed at 96 dpi, and the handlers behind the three buttons.
#include "app/musterly_u.h"

#include <optional>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "app/directory_list_box.h"
#include "caps/load_caps.h"
#include "caps/open_folder.h"
#include "caps/save_caps.h"

namespace {

// The window's outer size is 289 x 330; with a classic 4-pixel border and a 19-pixel caption
// that leaves this client area, in which every control is placed.
constexpr int kLeft = 192;
constexpr int kTop = 114;
constexpr int kClientWidth = 281;
constexpr int kClientHeight = 303;

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* label = Place(new QLabel(QString::fromLatin1(text), parent), name, left, top, width, 13);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// Named as the core names the field.
QLineEdit* MakeEdit(QWidget* parent, caps::CapField field, int top) {
  const caps::CapFieldNames& names = caps::NamesOf(field);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(names.name.data(), static_cast<qsizetype>(names.name.size())));
  edit->setGeometry(24, top, 41, 21);
  edit->setAccessibleName(
      QString::fromLatin1(names.accessible_name.data(), static_cast<qsizetype>(names.accessible_name.size())));
  // A folder dropped on a field opens the folder, as anywhere on the window, instead of
  // typing its path into the field (file managers offer the path as text too).
  edit->setAcceptDrops(false);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int left) {
  auto* button = Place(new QPushButton(QString::fromLatin1(text), parent), name, left, 264, 89, 25);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The folder that dropping `data` opens: the first item, when it is a local folder or file.
std::optional<std::filesystem::path> DroppedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) return std::nullopt;
  const QUrl url = data->urls().constFirst();
  if (!url.isLocalFile()) return std::nullopt;
  return caps::FolderToOpen(PathFromText(url.toLocalFile()));
}

}  // namespace

QString TextFromBytes(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string BytesFromText(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::filesystem::path PathFromText(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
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

TForm1::TForm1(QWidget* parent, const QString& folder) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Qarn musterly"));
  // Where the designed font is missing, the closest in width keeps the labels within their
  // designed sizes: its Windows successor, then Arial and its metric twin.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  // Creation order as designed; absolute geometry, so controls keep place and size on resize.
  DirectoryListBox1 = Place(new DirectoryListBox(this), "DirectoryListBox1", 8, 8, 265, 81);
  DirectoryListBox1->setAccessibleName(QStringLiteral("folders"));
  GroupBox1 = Place(new QGroupBox(QStringLiteral("GroupBox1"), this), "GroupBox1", 8, 96, 265, 161);
  Label1 = MakeLabel(GroupBox1, "Label1", "Empire", 104, 40, 32);
  Label2 = MakeLabel(GroupBox1, "Label2", "Rebel", 104, 64, 28);
  Label3 = MakeLabel(GroupBox1, "Label3", "Underworld", 104, 88, 54);
  Label4 = MakeLabel(GroupBox1, "Label4", "others", 104, 112, 29);
  GroupBox2 = Place(new QGroupBox(QStringLiteral("space caps"), GroupBox1), "GroupBox2", 8, 24, 89, 113);
  empire_space = MakeEdit(GroupBox2, caps::CapField::kEmpireSpace, 16);
  rebel_space = MakeEdit(GroupBox2, caps::CapField::kRebelSpace, 40);
  underworld_space = MakeEdit(GroupBox2, caps::CapField::kUnderworldSpace, 64);
  others_space = MakeEdit(GroupBox2, caps::CapField::kOthersSpace, 88);
  GroupBox3 = Place(new QGroupBox(QStringLiteral("ground caps"), GroupBox1), "GroupBox3", 168, 24, 89, 89);
  empire_ground = MakeEdit(GroupBox3, caps::CapField::kEmpireGround, 16);
  rebel_ground = MakeEdit(GroupBox3, caps::CapField::kRebelGround, 40);
  underworld_ground = MakeEdit(GroupBox3, caps::CapField::kUnderworldGround, 64);
  GroupBox4 = Place(new QGroupBox(QStringLiteral("planetary cap"), GroupBox1), "GroupBox4", 168, 112, 89, 41);
  planet_cap = MakeEdit(GroupBox4, caps::CapField::kPlanetCap, 16);
  Button_load = MakeButton(this, "Button_load", "load", 8);
  Button_save = MakeButton(this, "Button_save", "save", 96);
  Button_exit = MakeButton(this, "Button_exit", "close", 184);

  QWidget* tab_order[] = {DirectoryListBox1, empire_space, rebel_space, underworld_space, others_space,
                          empire_ground, rebel_ground, underworld_ground, planet_cap,
                          Button_load, Button_save, Button_exit};
  for (std::size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

  connect(Button_load, &QPushButton::clicked, this, &TForm1::Button_loadClick);
  connect(Button_save, &QPushButton::clicked, this, &TForm1::Button_saveClick);
  connect(Button_exit, &QPushButton::clicked, this, &TForm1::Button_exitClick);

  setAcceptDrops(true);
  move(kLeft, kTop);
  resize(kClientWidth, kClientHeight);
  DirectoryListBox1->setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() { state_ = std::make_unique<caps::CapState>(); }

void TForm1::Button_exitClick() { close(); }

void TForm1::Button_loadClick() {
  caps::LoadCaps(*state_, *this, PathFromText(DirectoryListBox1->directory()));
}

void TForm1::Button_saveClick() { caps::SaveCaps(*state_, *this); }

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFolder(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (const auto folder = DroppedFolder(event->mimeData())) {
    DirectoryListBox1->setDirectory(TextFromPath(*folder));
    event->acceptProposedAction();
  }
}

QLineEdit* TForm1::Edit(caps::CapField field) const {
  switch (field) {
    case caps::CapField::kPlanetCap: return planet_cap;
    case caps::CapField::kEmpireSpace: return empire_space;
    case caps::CapField::kRebelSpace: return rebel_space;
    case caps::CapField::kUnderworldSpace: return underworld_space;
    case caps::CapField::kOthersSpace: return others_space;
    case caps::CapField::kEmpireGround: return empire_ground;
    case caps::CapField::kRebelGround: return rebel_ground;
    case caps::CapField::kUnderworldGround: return underworld_ground;
  }
  return planet_cap;
}

std::string TForm1::GetText(caps::CapField field) const { return BytesFromText(Edit(field)->text()); }

void TForm1::SetText(caps::CapField field, const std::string& text) { Edit(field)->setText(TextFromBytes(text)); }

bool TForm1::IsEnabled(caps::CapField field) const { return Edit(field)->isEnabled(); }

void TForm1::SetEnabled(caps::CapField field, bool enabled) { Edit(field)->setEnabled(enabled); }

void TForm1::SetNote(caps::CapField field, const std::string& text) { Edit(field)->setToolTip(QString::fromUtf8(text)); }

void TForm1::ShowMessage(const std::string& text) {
  // Messages are UTF-8 (a reason may name a file in any letters); field texts are bytes.
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromUtf8(text), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("message"));
  // Centred on the screen, not on the window, as the user expects of a program-wide message.
  box.adjustSize();
  if (QScreen* screen = this->screen()) box.move(screen->availableGeometry().center() - box.rect().center());
  box.exec();
}
