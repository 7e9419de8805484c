/*
 * Paints a cell whose item carries per-byte change strengths. The style first draws the row's
 * background, selection and focus with the text removed. Each byte with a nonzero strength then
 * gets an orange rectangle behind its two hex digits, and the text is drawn last in the palette
 * colour the style would pick. Byte positions come from the font's advance over the text before
 * each byte, so the text must be two-digit bytes separated by one blank. Cells without strengths
 * go through the base delegate unchanged.
 */
#include "changedbytesdelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

const QColor kChangedByteColour(255, 165, 0);
constexpr int kMaxAlpha = 200;
constexpr int kFullStrength = 255;
constexpr int kHexDigits = 2;
constexpr int kByteStride = 3; // two digits and a blank

} // namespace

QColor ChangedBytesDelegate::tintColour(int strength)
{
    QColor colour = kChangedByteColour;
    // Strength is clamped to 0..255 and scaled to an alpha of at most kMaxAlpha: 255 gives 200,
    // and 128 gives 128*200/255 = 100 with integer division, so even a full tint lets the row
    // colour show through.
    colour.setAlpha(std::clamp(strength, 0, kFullStrength) * kMaxAlpha / kFullStrength);
    return colour;
}

void ChangedBytesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const QByteArray strengths = index.data(kStrengthsRole).toByteArray();
    if (strengths.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // initStyleOption fills text, font, palette and alignment from the model; the text is kept
    // aside because it is cleared before the style draws the item.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;

    // Background, selection and focus as usual, then the tints, then the text on top of them,
    // placed and elided the way the style places an item's text.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    // The same inset the style gives item text, the focus-frame margin plus one pixel on each
    // side, so the tints line up with the digits.
    const int textMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                               .adjusted(textMargin, 0, -textMargin, 0);
    const QFontMetrics fm(opt.font);

    painter->save();
    // Tints of bytes past the visible width stay inside the text rectangle.
    painter->setClipRect(textRect);
    for (int i = 0; i < strengths.size(); ++i) {
        const int strength = quint8(strengths.at(i));
        if (strength == 0)
            continue;
        // Byte i starts at character i*3. For byte 2 the prefix is the first 6 characters ("AA BB
        // "), and their pixel advance is the tint's left offset; the width covers the two digits
        // only, leaving the blank untinted.
        const int left = fm.horizontalAdvance(text.left(i * kByteStride));
        const int width = fm.horizontalAdvance(text.mid(i * kByteStride, kHexDigits));
        painter->fillRect(QRect(textRect.left() + left, textRect.top(), width, textRect.height()),
                          tintColour(strength));
    }
    // Disabled wins over active, and an enabled item in an inactive window takes the Inactive
    // group.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected)
                                                 ? QPalette::HighlightedText
                                                 : QPalette::Text));
    painter->setFont(opt.font);
    painter->drawText(textRect, int(opt.displayAlignment),
                      fm.elidedText(text, opt.textElideMode, textRect.width()));
    // Undoes the clip, pen and font set above, so later items start from the painter's earlier
    // state.
    painter->restore();
}
