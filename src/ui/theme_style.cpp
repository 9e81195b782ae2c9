/*
 * Gives the application a flat dark look while the dark theme is on and puts the platform's style
 * back when it is off. The first call records the name of the style in use, which is what the way
 * back is built from. The dark look is a proxy over Fusion that fills the palette and paints
 * buttons, line edits, scroll bars and sliders itself, leaving other elements to the base style.
 * Its colours are read once, when the style object is made, so each dark call installs a new
 * object.
 */
#include "ui/theme_style.h"

#include "shell/app_settings.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace marivell {

namespace {

// get_dark_colors() fills the first four fields by position and leaves the rest at their defaults,
// so reordering the fields would swap colours without an error.
struct dark_colors {
    QColor background;   // timeline_tools_bg
    QColor surface;      // timeline_item_bg
    QColor text;         // timeline_item_text
    QColor border;       // inner_border
    QColor hover{"#313c47"};
    QColor pressed{"#1f2831"};
    QColor disabled_text{"#7f8d99"};
    QColor trough{"#11161b"};
};

// Reads the dark table directly, so the result does not depend on which theme is configured.
dark_colors get_dark_colors() {
    auto color = [](const char* key) { return to_qcolor(THEME_DARK.at(key)); };
    return {color("timeline_tools_bg"), color("timeline_item_bg"), color("timeline_item_text"), color("inner_border")};
}

void draw_arrow(QPainter* painter, const QRect& box, bool up, const QColor& color) {
    const QPoint center = box.center();
    // A quarter of the shorter side, but at least 2 so that a tiny box still shows an arrow. A 16
    // by 16 box at the origin has its centre at (7, 7) and half = 4; the upward arrow then has its
    // base from (3, 9) to (11, 9) and its tip at (7, 4).
    const int half = std::max(2, std::min(box.width(), box.height()) / 4);
    QPolygon triangle;
    if (up) {
        triangle << QPoint(center.x() - half, center.y() + half / 2) << QPoint(center.x() + half, center.y() + half / 2)
                 << QPoint(center.x(), center.y() - half / 2 - 1);
    } else {
        triangle << QPoint(center.x() - half, center.y() - half / 2) << QPoint(center.x() + half, center.y() - half / 2)
                 << QPoint(center.x(), center.y() + half / 2 + 1);
    }
    // Saved and restored so that the antialiasing, pen and brush set here do not carry over into
    // what the caller paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPolygon(triangle);
    painter->restore();
}

// Fusion with flat buttons, entries, scroll bars and sliders in the dark colours.
class flat_dark_style : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it is given.
    flat_dark_style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), colors_(get_dark_colors()) {}

    // Replaces the incoming palette entirely; nothing the caller had set in it survives.
    void polish(QPalette& palette) override {
        const dark_colors& c = colors_;
        palette = QPalette(c.text, c.background);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Window, c.background);
            palette.setColor(group, QPalette::Base, c.surface);
            palette.setColor(group, QPalette::AlternateBase, c.background);
            palette.setColor(group, QPalette::Button, c.surface);
            // The bevel roles share one colour, so shading that the base style takes from them
            // comes out as a flat tone.
            palette.setColor(group, QPalette::Light, c.border);
            palette.setColor(group, QPalette::Midlight, c.border);
            palette.setColor(group, QPalette::Mid, c.border);
            palette.setColor(group, QPalette::Dark, c.border);
            palette.setColor(group, QPalette::Shadow, c.trough);
            palette.setColor(group, QPalette::Highlight, QColor("#3f78c4"));
            palette.setColor(group, QPalette::HighlightedText, c.text);
            palette.setColor(group, QPalette::ToolTipBase, c.surface);
            palette.setColor(group, QPalette::ToolTipText, c.text);
            // Disabled widgets differ from the others only in the four text roles below.
            const bool disabled = group == QPalette::Disabled;
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
                palette.setColor(group, role, disabled ? c.disabled_text : c.text);
        }
    }
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const dark_colors& c = colors_;
        switch (element) {
            case PE_PanelButtonCommand:
            case PE_PanelButtonBevel:
            case PE_PanelButtonTool: {
                QColor fill = c.surface;
                // Pressed or checked wins over hover, and hover shows only on an enabled button.
                if (option->state & (State_Sunken | State_On)) {
                    fill = c.pressed;
                } else if ((option->state & State_MouseOver) && (option->state & State_Enabled)) {
                    fill = c.hover;
                }
                // The border is what remains visible of the full fill: the second fill is inset by
                // one pixel, so an 80 by 24 button gets a 78 by 22 face. The line edit, scroll bar
                // and slider handle are drawn the same way.
                painter->fillRect(option->rect, c.border);
                painter->fillRect(option->rect.adjusted(1, 1, -1, -1), fill);
                return;
            }
            case PE_FrameFocusRect: {
                painter->save();
                painter->setPen(c.border);
                // drawRect with a one-pixel pen covers one pixel more than the rectangle's width
                // and height; without the shrink the right and bottom lines would fall outside the
                // option's area.
                painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
                painter->restore();
                return;
            }
            case PE_PanelLineEdit: {
                // Paints field and border together, while PE_FrameLineEdit below draws the border
                // alone and leaves the inside untouched.
                painter->fillRect(option->rect, c.border);
                painter->fillRect(option->rect.adjusted(1, 1, -1, -1), c.surface);
                return;
            }
            case PE_FrameLineEdit: {
                painter->save();
                painter->setPen(c.border);
                painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
                painter->restore();
                return;
            }
            default: break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const dark_colors& c = colors_;
        if (control == CC_ScrollBar) {
            const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
            // The cast gives null when the option is not a slider option; the base style then
            // draws the control.
            if (!bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
            painter->fillRect(option->rect, c.trough);
            // The part rectangles come from the base style, since only drawing is overridden here.
            // Painted parts therefore stay where the base style places them for mouse presses.
            const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
            const QRect sub = subControlRect(control, option, SC_ScrollBarSubLine, widget);
            const QRect add = subControlRect(control, option, SC_ScrollBarAddLine, widget);
            for (const QRect& box : {sub, add}) {
                // A part that the base style does not provide has an invalid rectangle and is
                // skipped, as are its arrow and the slider below.
                if (!box.isValid()) continue;
                painter->fillRect(box, c.border);
                painter->fillRect(box.adjusted(1, 1, -1, -1), c.surface);
            }
            const bool vertical = bar->orientation == Qt::Vertical;
            if (sub.isValid()) draw_arrow(painter, sub, true, c.text);
            if (add.isValid()) draw_arrow(painter, add, false, c.text);
            Q_UNUSED(vertical);
            // With nothing to scroll (maximum equal to minimum) only the trough and its buttons
            // are shown.
            if (slider.isValid() && bar->maximum > bar->minimum) {
                painter->fillRect(slider, c.border);
                painter->fillRect(slider.adjusted(1, 1, -1, -1), c.surface);
            }
            return;
        }
        if (control == CC_Slider) {
            const QRect groove = subControlRect(control, option, SC_SliderGroove, widget);
            const QRect handle = subControlRect(control, option, SC_SliderHandle, widget);
            painter->fillRect(option->rect, c.background);
            QRect trough = groove;
            // The trough is always five pixels high around the groove's centre: a centre at y = 10
            // gives rows 8 to 12. setTop moves only the top edge and so changes the height, which
            // is why the height is set after it.
            trough.setTop(groove.center().y() - 2);
            trough.setHeight(5);
            painter->fillRect(trough, c.trough);
            painter->fillRect(handle, c.border);
            painter->fillRect(handle.adjusted(1, 1, -1, -1),
                              (option->state & State_MouseOver) ? c.hover : c.surface);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    dark_colors colors_;
};

// Empty means that no style has been recorded yet.
QString& platform_style_name() {
    static QString name;
    return name;
}

}  // namespace

void apply_theme_styling() {
    // Has to come before any setStyle call here; otherwise the dark style's own name would be
    // recorded as the one to return to.
    if (platform_style_name().isEmpty() && QApplication::style())
        platform_style_name() = QApplication::style()->name();
    if (is_dark_theme_enabled()) {
        auto* style = new flat_dark_style();
        // The application takes ownership of the new style and deletes the one it replaces.
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
        QPalette palette;
        style->polish(palette);
        // The palette set last is the one that stays, so the dark one follows the standard one.
        QApplication::setPalette(palette);
        return;
    }
    // A light call changes something only while the dark style is installed, so a start in the
    // light theme keeps the platform's style and palette as they are.
    if (QApplication::style() && dynamic_cast<flat_dark_style*>(QApplication::style())) {
        QStyle* style = QStyleFactory::create(platform_style_name());
        // create() returns null for a name it does not know; the dark style then stays in place.
        if (style) {
            QApplication::setStyle(style);
            QApplication::setPalette(style->standardPalette());
        }
    }
}

}  // namespace marivell
