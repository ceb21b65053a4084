// The folder list: rebuilt whole each time a folder is opened.
#include "app/directory_list_box.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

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
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  clear();
  const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirClosedIcon);

  // The chain from the root down to the opened folder, each one level deeper.
  QStringList chain;
  for (QDir dir(absolute);; ) {
    chain.prepend(dir.absolutePath());
    if (!dir.cdUp()) break;
  }
  int level = 0;
  for (const QString& folder : chain) {
    const QString name = QDir(folder).isRoot() ? QDir::toNativeSeparators(folder) : QFileInfo(folder).fileName();
    auto* item = new QListWidgetItem(open_icon, name, this);
    item->setData(kPathRole, folder);
    item->setData(kLevelRole, level++);
  }
  QListWidgetItem* opened = item(count() - 1);

  // Hidden folders are listed too: game installs on Linux often sit under dot-folders.
  const QFileInfoList subfolders =
      QDir(absolute).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                   QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& info : subfolders) {
    auto* item = new QListWidgetItem(closed_icon, info.fileName(), this);
    item->setData(kPathRole, info.absoluteFilePath());
    item->setData(kLevelRole, level);
  }

  setCurrentItem(opened);
  scrollToItem(opened, QAbstractItemView::PositionAtCenter);
  const QString native = QDir::toNativeSeparators(absolute);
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
