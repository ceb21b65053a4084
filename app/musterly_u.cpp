// The main window: fixed layout designed at 96 dpi, and the handlers behind the three buttons.
#include "app/musterly_u.h"

#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

#include "app/directory_list_box.h"
#include "app/qt_text.h"
#include "caps/front_end.h"
#include "caps/open_folder.h"
#include "caps/outcome.h"
#include "caps/window_layout.h"

namespace {

namespace layout = caps::layout;

// A classic 4-pixel border and a 19-pixel caption around the designed outer size leave this
// client area, in which every control is placed.
constexpr int kClientWidth = layout::kWindowWidth - 2 * 4;
constexpr int kClientHeight = layout::kWindowHeight - 19 - 2 * 4;

// A control as the design table places it: its name, parent, geometry and text.
template <typename Widget>
Widget* Make(QWidget* window, std::string_view name) {
  const std::size_t index = layout::IndexOf(name);
  Q_ASSERT(index < layout::kControlCount);
  const layout::Control& design = layout::kControls[index];
  QWidget* parent = design.parent.empty() ? window : window->findChild<QWidget*>(TextFromBytes(design.parent));
  auto* widget = new Widget(parent);
  widget->setObjectName(TextFromBytes(design.name));
  widget->setGeometry(design.left, design.top, design.width, design.height);
  const std::string_view accessible_name = layout::AccessibleNameOf(design);
  if (!accessible_name.empty()) widget->setAccessibleName(TextFromBytes(accessible_name));
  if constexpr (std::is_same_v<Widget, QGroupBox>) {
    widget->setTitle(TextFromBytes(design.text));
  } else if constexpr (std::is_same_v<Widget, QLabel>) {
    widget->setText(TextFromBytes(design.text));
    widget->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  } else if constexpr (std::is_same_v<Widget, QPushButton>) {
    widget->setText(TextFromBytes(design.text));
    widget->setAutoDefault(false);
    widget->setDefault(false);
    widget->installEventFilter(window);
  }
  return widget;
}

// Named as the core names the field.
QLineEdit* MakeEdit(QWidget* window, caps::CapField field) {
  const caps::CapFieldNames& names = caps::NamesOf(field);
  auto* edit = Make<QLineEdit>(window, names.name);
  edit->setAccessibleName(TextFromBytes(names.accessible_name));
  // A folder dropped on a field opens the folder, as anywhere on the window, instead of
  // typing its path into the field (file managers offer the path as text too).
  edit->setAcceptDrops(false);
  // A value shows whole, however long, so a save never writes back one cut to the default limit.
  edit->setMaxLength(std::numeric_limits<int>::max());
  // Alt with a letter is for the buttons, never typed.
  edit->installEventFilter(window);
  return edit;
}

// The folder that dropping `data` opens: the first item, when it is a local folder or file.
std::optional<std::filesystem::path> DroppedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) return std::nullopt;
  const QUrl url = data->urls().constFirst();
  if (!url.isLocalFile()) return std::nullopt;
  return caps::FolderToOpen(PathFromText(url.toLocalFile()));
}

// `text` as a tooltip shows it letter for letter: Qt reads a tooltip that looks like markup
// (a folder named "<h1>big") as rich text, so such a one goes as markup that says the text.
QString PlainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

}  // namespace

TForm1::TForm1(QWidget* parent, const QString& folder) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(TextFromBytes(layout::kCaption));
  // Where the designed font is missing, the closest in width keeps the labels within their
  // designed sizes: its Windows successor, then Arial and its metric twin.
  QFont::insertSubstitutions(TextFromBytes(layout::kFontFamily),
                             {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
  QFont font(TextFromBytes(layout::kFontFamily));
  font.setPixelSize(layout::kFontPixels);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  // Creation order as designed; absolute geometry, so controls keep place and size on resize.
  DirectoryListBox1 = Make<DirectoryListBox>(this, "DirectoryListBox1");
  GroupBox1 = Make<QGroupBox>(this, "GroupBox1");
  Label1 = Make<QLabel>(this, "Label1");
  Label2 = Make<QLabel>(this, "Label2");
  Label3 = Make<QLabel>(this, "Label3");
  Label4 = Make<QLabel>(this, "Label4");
  GroupBox2 = Make<QGroupBox>(this, "GroupBox2");
  empire_space = MakeEdit(this, caps::CapField::kEmpireSpace);
  rebel_space = MakeEdit(this, caps::CapField::kRebelSpace);
  underworld_space = MakeEdit(this, caps::CapField::kUnderworldSpace);
  others_space = MakeEdit(this, caps::CapField::kOthersSpace);
  GroupBox3 = Make<QGroupBox>(this, "GroupBox3");
  empire_ground = MakeEdit(this, caps::CapField::kEmpireGround);
  rebel_ground = MakeEdit(this, caps::CapField::kRebelGround);
  underworld_ground = MakeEdit(this, caps::CapField::kUnderworldGround);
  GroupBox4 = Make<QGroupBox>(this, "GroupBox4");
  planet_cap = MakeEdit(this, caps::CapField::kPlanetCap);
  Button_load = Make<QPushButton>(this, "Button_load");
  Button_save = Make<QPushButton>(this, "Button_save");
  Button_exit = Make<QPushButton>(this, "Button_exit");

  QWidget* tab_order[] = {DirectoryListBox1, empire_space, rebel_space, underworld_space, others_space,
                          empire_ground, rebel_ground, underworld_ground, planet_cap,
                          Button_load, Button_save, Button_exit};
  for (std::size_t i = 1; i < std::size(tab_order); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

  connect(Button_load, &QPushButton::clicked, this, &TForm1::Button_loadClick);
  connect(Button_save, &QPushButton::clicked, this, &TForm1::Button_saveClick);
  connect(Button_exit, &QPushButton::clicked, this, &TForm1::Button_exitClick);
  // From anywhere in the window, a field included; the buttons' letters come with their texts.
  connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, &TForm1::Button_saveClick);

  setAcceptDrops(true);
  move(layout::kWindowLeft, layout::kWindowTop);
  resize(kClientWidth, kClientHeight);
  DirectoryListBox1->setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() { state_ = std::make_unique<caps::CapState>(); }

void TForm1::Button_exitClick() { close(); }

void TForm1::Button_loadClick() {
  ShowMessage(caps::MessageText(caps::LoadOpened(*state_, *this, PathFromText(DirectoryListBox1->directory()),
                                                 PathFromText(DirectoryListBox1->selectedDirectory()))));
  ShowLoadedMod();
}

void TForm1::Button_saveClick() {
  ShowMessage(caps::MessageText(caps::SaveNamingFolder(*state_, *this, PathFromText(DirectoryListBox1->directory()))));
}

void TForm1::ShowLoadedMod() {
  // A "[*]" in a name would be taken for the unsaved-changes mark: doubled, it shows as itself.
  const QString caption = QString::fromUtf8(caps::WindowCaption(*state_));
  setWindowTitle(QString(caption).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
  const std::filesystem::path mod = caps::LoadedMod(*state_);
  setAccessibleDescription(mod.empty() ? QString() : TextFromPath(mod));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      button->click();
      return true;
    }
    // A letter with Alt that no button took is dropped, not typed (AltGr, which types letters,
    // comes with Ctrl on Windows and as a key of its own elsewhere).
    const auto alt_or_ctrl = key->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    if (qobject_cast<QLineEdit*>(watched) && alt_or_ctrl == Qt::AltModifier && !key->text().isEmpty()) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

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

void TForm1::SetEnabled(caps::CapField field, bool enabled) {
  Edit(field)->setEnabled(enabled);
  Describe(field);
}

void TForm1::SetNote(caps::CapField field, const std::string& text) {
  notes_[static_cast<std::size_t>(field)] = QString::fromUtf8(text);
  Describe(field);
}

void TForm1::Describe(caps::CapField field) {
  QLineEdit* edit = Edit(field);
  const QString text = edit->isEnabled() ? notes_[static_cast<std::size_t>(field)]
                                         : QString::fromUtf8(caps::DisabledNote(*state_, field));
  edit->setToolTip(PlainToolTip(text));
  edit->setAccessibleDescription(text);
}

void TForm1::ShowMessage(const std::string& text) {
  if (text.empty()) return;
  // Messages are UTF-8 (a reason may name a file in any letters); field texts are bytes.
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromUtf8(text), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("message"));
  // A reason names files and folders, whose names may look like markup.
  box.setTextFormat(Qt::PlainText);
  // Centred on the screen, not on the window, as the user expects of a program-wide message.
  box.adjustSize();
  if (QScreen* screen = this->screen()) box.move(screen->availableGeometry().center() - box.rect().center());
  box.exec();
}
