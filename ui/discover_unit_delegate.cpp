/*
 * Sizes and paints the entries of the Discover dialog's unit list using two fonts. The bold font
 * only fixes the entry height through itemHeight(). The normal font measures the name in sizeHint
 * and draws it in paint. Both read the name from the index's display role. paint takes its colours
 * from the option's palette, picking the group by enabled state and the role by selected state. It
 * draws the name elided and indented by the style's focus margin, and it restores the painter
 * before drawing any focus frame.
 */
#include "ui/discover_unit_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

DiscoverUnitDelegate::DiscoverUnitDelegate(QFont normal, QFont bold, QObject* parent)
    : QStyledItemDelegate(parent), normal_(std::move(normal)), bold_(std::move(bold)) {}

int DiscoverUnitDelegate::itemHeight() const {
    // Two spare pixels over the bold line height; a bold height of 16 gives 18-pixel entries
    // whatever font draws the text.
    return QFontMetrics(bold_).height() + 2;
}

QSize DiscoverUnitDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const QString name = index.data(Qt::DisplayRole).toString();
    // Four pixels over the name's advance in the normal font; a 100-pixel name asks for 104 by
    // itemHeight().
    return QSize(QFontMetrics(normal_).horizontalAdvance(name) + 4, itemHeight());
}

void DiscoverUnitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!index.isValid()) return;
    painter->save();
    painter->setFont(normal_);
    const QFontMetrics metrics(normal_);
    const QRect& item = option.rect;
    // The text's top centres the font's height in the entry.
    const int top = (item.top() + item.bottom() + 1 - metrics.height()) / 2;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    // A disabled list draws from the Disabled colour group, an enabled one from Active, for both
    // the fill and the pen.
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Enabled) ? QPalette::Active : QPalette::Disabled;
    const QPalette& palette = option.palette;
    painter->fillRect(item, palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString name = index.data(Qt::DisplayRole).toString();
    // A few pixels in from the list's edge, as a desktop list sets its entries (flush against
    // the frame the name reads as cut off).
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // One pixel past the style's focus-frame margin; a margin of 2 puts the text 3 pixels in and
    // leaves it item width minus 3.
    const int indent = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, option.widget) + 1;
    const int width = item.width() - indent;
    // The name is elided to the room left, so a long name ends in an ellipsis instead of running
    // past the entry.
    painter->drawText(QRect(item.left() + indent, top, width, metrics.height()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(name, Qt::ElideRight, width));
    // Restored before the focus frame, so the style draws the frame with its own pen rather than
    // the text's.
    painter->restore();
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Only the base QStyleOption part is copied (state, palette, direction, widget); the focus
        // option has no assignment from a view-item option.
        focus.QStyleOption::operator=(option);
        focus.rect = item;
        // Marks the focus as keyboard-driven, so styles that draw focus frames only after keyboard
        // navigation still draw this one.
        focus.state |= QStyle::State_KeyboardFocusChange;
        // The frame is told the colour under it, the same one the fill used, so the style can
        // choose a frame colour that shows against it.
        focus.backgroundColor =
            palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }
}
