#pragma once

#include <QFont>
#include <QStyledItemDelegate>

// Draws one entry of the Discover dialog's unit list: the device name in the normal list font
// at the left edge, centred in an entry as tall as the bold font's text plus two pixels; a
// selected entry in the highlight colours, and the focus frame around the entry that has it.
class DiscoverUnitDelegate final : public QStyledItemDelegate {
  public:
    DiscoverUnitDelegate(QFont normal, QFont bold, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The height of every entry.
    int itemHeight() const;

  private:
    QFont normal_;
    QFont bold_;
};
