// The folder list: rebuilt whole each time a folder is opened.
#include "app/directory_list_box.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/qt_text.h"
#include "caps/folder_list.h"
#include "caps/window_layout.h"

namespace {

constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kOpenIconRole = Qt::UserRole + 2;
constexpr int kPathRole = Qt::UserRole;

// Indents each entry by its depth, as a tree would, without the cost of a tree view.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    shifted.rect.adjust(index.data(kLevelRole).toInt() * caps::layout::kListIndent, 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width() + index.data(kLevelRole).toInt() * caps::layout::kListIndent, caps::layout::kListItemHeight};
  }
};

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setIconSize(QSize(14, 14));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemDoubleClicked, this, &DirectoryListBox::openItem);
}

void DirectoryListBox::setDirectory(const QString& path) {
  const caps::FolderListing listing = caps::ListFolder(PathFromText(path));
  clear();
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const caps::FolderEntry& entry = listing.entries[i];
    auto* item = new QListWidgetItem(entry.on_chain ? open_icon_ : closed_icon_, TextFromPath(entry.name), this);
    item->setData(kPathRole, TextFromPath(entry.path));
    item->setData(kLevelRole, entry.level);
    item->setData(kOpenIconRole, entry.on_chain);
    if (i == listing.opened_index) {
      QFont bold = font();
      bold.setBold(true);
      item->setFont(bold);
      // What a screen reader hears after its name.
      item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("opened"));
    }
  }
  QListWidgetItem* opened = item(static_cast<int>(listing.opened_index));
  setCurrentItem(opened);
  scrollToItem(opened, QAbstractItemView::PositionAtCenter);
  const QString native = TextFromPath(listing.opened);
  if (native != directory_) {
    directory_ = native;
    emit directoryChanged(directory_);
  }
}

QString DirectoryListBox::selectedDirectory() const {
  const QListWidgetItem* selected = currentItem();
  return selected && selected->isSelected() ? selected->data(kPathRole).toString() : QString();
}

void DirectoryListBox::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  // The folder icons come from the desktop's icon theme, whose look-up (thousands of file
  // look-ups where no theme is installed) can cost more than the rest of the window's start:
  // they follow right after the list is first drawn.
  if (!icons_asked_) {
    icons_asked_ = true;
    QTimer::singleShot(0, this, &DirectoryListBox::ShowIcons);
  }
}

void DirectoryListBox::ShowIcons() {
  // One picture at the list's size is all the list draws.
  auto at_size = [&](QStyle::StandardPixmap which) {
    return QIcon(style()->standardIcon(which).pixmap(iconSize(), devicePixelRatioF()));
  };
  open_icon_ = at_size(QStyle::SP_DirOpenIcon);
  closed_icon_ = at_size(QStyle::SP_DirClosedIcon);
  for (int row = 0; row < count(); ++row) {
    QListWidgetItem* entry = item(row);
    entry->setIcon(entry->data(kOpenIconRole).toBool() ? open_icon_ : closed_icon_);
  }
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    openItem(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryListBox::openItem(QListWidgetItem* item) {
  if (item) setDirectory(item->data(kPathRole).toString());
}
