// The folder list: rebuilt whole each time a folder is opened.
#include "app/directory_list_box.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "app/musterly_u.h"
#include "caps/folder_list.h"

namespace {

constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole;
constexpr int kIndentPerLevel = 7;
constexpr int kItemHeight = 16;

// Indents each entry by its depth, as a tree would, without the cost of a tree view.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    shifted.rect.adjust(index.data(kLevelRole).toInt() * kIndentPerLevel, 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width() + index.data(kLevelRole).toInt() * kIndentPerLevel, kItemHeight};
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
  const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  for (const caps::FolderEntry& entry : listing.entries) {
    auto* item = new QListWidgetItem(entry.on_chain ? open_icon : closed_icon, TextFromPath(entry.name), this);
    item->setData(kPathRole, TextFromPath(entry.path));
    item->setData(kLevelRole, entry.level);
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
