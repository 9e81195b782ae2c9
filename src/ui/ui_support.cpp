/*
 * Provides the shared pieces the window is built from: text and colour conversion, small
 * self-painted widgets, file drops, keyboard focus rules and wheel scrolling. The painted widgets
 * store their state in setters that return early when nothing changes, and their paint handlers
 * draw from that state. Focus rules run in one filter on the application, which looks up marks
 * stored as widget properties at the moment an event arrives. Wheel rules use one filter per
 * scroll_list, recorded in a shared list so that binding a widget to a new list can detach it from
 * the former one.
 */
#include "ui/ui_support.h"

#include "catalogue/catalogue.h"
#include "shell/app_settings.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QBoxLayout>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <map>

namespace marivell {

// Both conversions treat std::string as UTF-8, so Japanese text survives the way there and back.
QString qstr(const std::string& text) { return QString::fromStdString(text); }
std::string to_std(const QString& text) { return text.toStdString(); }

// Resolves a colour in a fixed order: '#' values go straight to Qt, then the system face name,
// then the X11 table, then Qt's own names. A name that none of them knows becomes black.
QColor to_qcolor(const std::string& text) {
    if (!text.empty() && text[0] == '#') return QColor(QString::fromLatin1(text.c_str()));
    if (text == "SystemButtonFace") {
        // The platform's button face, as the style reports it.
        return QApplication::style() ? QApplication::style()->standardPalette().color(QPalette::Button)
                                     : QColor("#f0f0f0");
    }
    // Names that differ between the X11 table and the web colours Qt knows.
    static const std::map<std::string, QColor> x11_names = {
        {"green", QColor("#00ff00")},  {"purple", QColor("#a020f0")}, {"maroon", QColor("#b03060")},
        {"gray", QColor("#bebebe")},   {"grey", QColor("#bebebe")},   {"lightgreen", QColor("#90ee90")},
    };
    // The table has to be asked before Qt: "green" gives #00ff00 here, where Qt's own name would
    // give #008000. The lookup is case-sensitive, so "Green" misses the table and gets Qt's value.
    auto it = x11_names.find(text);
    if (it != x11_names.end()) return it->second;
    QColor color(QString::fromStdString(text));
    return color.isValid() ? color : QColor(Qt::black);
}

QColor theme_qcolor(const std::string& key) { return to_qcolor(theme_color(key)); }

// Starts from the application font, so the family follows it and just size and weight are
// replaced. Qt requires a point size above zero.
QFont make_font(int point_size, bool bold) {
    QFont font = QApplication::font();
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

// Sets two roles because labels draw with WindowText while text-entry widgets draw with Text. The
// rest of the widget's palette is kept.
void set_text_color(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Handles labels and buttons; another kind of widget, or null, is left untouched. Equal text is
// skipped, which spares a repaint and a new layout when the same value is written repeatedly.
void set_widget_text(QWidget* widget, const std::string& text) {
    if (!widget) return;
    const QString value = qstr(text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != value) label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QString escaped = value;
        // A single & in a button's text marks a shortcut letter and is not shown, so "Sound &
        // Light" is stored as "Sound && Light". The comparison below must use the escaped form
        // too, or such a text would look changed on each call.
        escaped.replace('&', QStringLiteral("&&"));
        if (button->text() != escaped) button->setText(escaped);
    }
    // Labels and buttons report their visible text to assistive technology by themselves;
    // an explicit name would only go stale.
}

// Plain text format is set before the text, so a file name containing something like <b> is shown
// literally instead of being read as rich text. An invalid colour keeps the inherited one.
QLabel* make_plain_label(const std::string& text, QWidget* parent, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(qstr(text));
    if (color.isValid()) set_text_color(label, color);
    return label;
}

// ---- box_frame ----

box_frame::box_frame(QWidget* parent) : QWidget(parent) {}

// Stores the three values together and asks for one repaint, or none if they are all unchanged.
void box_frame::set_colors(const QColor& background, const QColor& border, int border_width) {
    if (background_ == background && border_ == border && border_width_ == border_width) return;
    background_ = background;
    border_ = border;
    border_width_ = border_width;
    update();
}

void box_frame::set_background(const QColor& background) {
    if (background_ == background) return;
    background_ = background;
    update();
}

// Reserves a 2-pixel gap in the layout and remembers it for paintEvent(), which saves a child
// widget per line. The layout owns the spacer and separators_ merely borrows it, so the spacer
// must not be deleted while this frame can still paint. The layout has to be one of this frame's,
// since the geometry is used in its coordinates.
void box_frame::add_separator(QBoxLayout* layout, int above, int below) {
    layout->addSpacing(above);
    auto* line = new QSpacerItem(0, 2, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addItem(line);
    separators_.push_back(line);
    layout->addSpacing(below);
}

void box_frame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    if (border_width_ > 0) {
        painter.fillRect(all, border_);
        // The border is what remains visible of the full fill around this smaller rectangle: with
        // a width of 2, a 100 by 40 frame gets a 96 by 36 inside.
        const QRect inside = all.adjusted(border_width_, border_width_, -border_width_, -border_width_);
        if (background_.isValid()) painter.fillRect(inside, background_);
    } else if (background_.isValid()) {
        painter.fillRect(all, background_);
    }
    // Drawn last, because the background fill would cover the lines. The layout keeps the spacer
    // geometry current, so lines move with the rows around them.
    for (const QSpacerItem* line : separators_) draw_separator(painter, line->geometry(), palette());
}

// Draws one dark row with one light row beneath, which looks engraved. The height of the rectangle
// is ignored; two rows are painted from its top.
void draw_separator(QPainter& painter, const QRect& rect, const QPalette& palette) {
    painter.fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), palette.color(QPalette::Dark));
    painter.fillRect(QRect(rect.x(), rect.y() + 1, rect.width(), 1), palette.color(QPalette::Light));
}

// ---- separator_line ----

separator_line::separator_line(QWidget* parent) : QWidget(parent) {
    setFixedHeight(2);
    // Keeps mouse events on the line from travelling up to the parent, so a click here does not
    // count as a click on the row around it.
    setAttribute(Qt::WA_NoMousePropagation);
}

void separator_line::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw_separator(painter, rect(), palette());
}

// ---- playhead_bar ----

namespace {

// Presents fixed_text to assistive technology as static text. An explicitly set accessible name
// wins; otherwise the shown text is the name, so it cannot go stale.
class fixed_text_accessible : public QAccessibleWidget {
public:
    explicit fixed_text_accessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? static_cast<const fixed_text*>(widget())->text() : name;
    }
};

// Qt calls this with the class names of an object from the most derived upwards, so subclasses of
// fixed_text are served as well. Returning null lets Qt try its other factories.
QAccessibleInterface* make_fixed_text_accessible(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String(fixed_text::staticMetaObject.className()) && object && object->isWidgetType())
        return new fixed_text_accessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

fixed_text::fixed_text(QWidget* parent) : QWidget(parent) {
    // The static's initialiser runs once, when the first fixed_text is constructed, so later
    // instances do not install the factory again.
    static const bool factory_installed = [] {
        QAccessible::installFactory(make_fixed_text_accessible);
        return true;
    }();
    (void)factory_installed;
}

// Qt marks a widget out of view dirty all the same and sorts it out only when it paints, a
// cost that adds up over the hundreds of rows a renumbering or a run of probe results
// touches; whatever comes into view later is painted then anyway.
bool is_clipped_away(const QWidget* widget) {
    // The widget's rectangle is carried up parent by parent, cut to each parent on the way. A row
    // at y 500 in a content frame placed at 0 inside a 300-pixel viewport has nothing left there
    // and counts as clipped away. Scrolling moves the content's position, so the answer holds just
    // for the moment. Being covered by a sibling is not considered.
    QRect area = widget->rect();
    for (const QWidget* at = widget; !at->isWindow(); at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        if (!parent) break;
        area = area.translated(at->pos()) & parent->rect();
        if (area.isEmpty()) return true;
    }
    return false;
}

void set_label_text_quietly(QLabel* label, const QString& text) {
    if (!label || label->text() == text) return;
    if (!is_clipped_away(label)) {
        label->setText(text);
        return;
    }
    // The flag alone, not setUpdatesEnabled(), which marks the label dirty when it is on again.
    const bool was_off = label->testAttribute(Qt::WA_UpdatesDisabled);
    // With the flag set, setText() still changes the text and size hint, but its repaint request
    // is dropped.
    label->setAttribute(Qt::WA_UpdatesDisabled, true);
    label->setText(text);
    // Puts back the former state instead of plain false, so a label whose updates were already
    // switched off stays that way.
    label->setAttribute(Qt::WA_UpdatesDisabled, was_off);
}

// Stores the text and repaints if some part is in view. No new layout is requested, so neighbours
// do not shift when the text changes length.
void fixed_text::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    if (!is_clipped_away(this)) update();
    // The event is sent even for a clipped widget, since its accessible name follows the text.
    // Without an active assistive client the work is skipped.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void fixed_text::set_alignment(Qt::Alignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    update();
}

// Measures the text as a single line and adds the margins: text 60 pixels wide with margins of 4
// on both sides asks for 68.
QSize fixed_text::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(text_) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

void fixed_text::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    // visualAlignment() swaps left and right in a right-to-left layout, and passing isEnabled()
    // lets the style draw disabled text its own way.
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment_)),
                          palette(), isEnabled(), text_, foregroundRole());
}

playhead_bar::playhead_bar(int track_width, QWidget* parent) : QWidget(parent), track_width_(track_width) {
    // The widget may be stretched beyond the track, but painting and percentage use track_width_
    // alone.
    setMinimumSize(track_width, 10);
    setFixedHeight(10);
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(qstr(lang_get("timeline_playhead_name", "再生位置")));
}

void playhead_bar::set_fill_width(int width) {
    // Out-of-range positions are pinned to the track's ends. std::clamp needs its lower bound not
    // to exceed the upper, so track_width_ must not be negative.
    width = std::clamp(width, 0, track_width_);
    if (width == fill_width_) return;
    fill_width_ = width;
    // Integer division rounds down: 50 of 120 pixels is reported as 41%. The test avoids dividing
    // by a zero track width.
    setAccessibleDescription(QString::number(track_width_ > 0 ? fill_width_ * 100 / track_width_ : 0) + "%");
    update();
}

void playhead_bar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The 6-pixel band leaves 2 pixels free above and below within the fixed height of 10.
    painter.fillRect(QRect(0, 2, track_width_, 6), QColor("#d8e0ea"));
    if (fill_width_ > 0) painter.fillRect(QRect(0, 2, fill_width_, 6), theme_qcolor("timeline_current_border"));
}

// ---- level_meter ----

level_meter::level_meter(int width, int height, QWidget* parent) : QWidget(parent) {
    setFixedSize(width, height);
    setAccessibleName(qstr(lang_text("timeline_level_label")));
    // Given here because set_fill_width() writes a description just when the width changes.
    setAccessibleDescription(QStringLiteral("0%"));
}

void level_meter::set_fill_width(int width) {
    // The limit is the widget's own width, which the constructor fixed, so the fill cannot run
    // past the meter.
    width = std::clamp(width, 0, this->width());
    if (width == fill_width_) return;
    fill_width_ = width;
    setAccessibleDescription(QString::number(this->width() > 0 ? fill_width_ * 100 / this->width() : 0) + "%");
    update();
}

void level_meter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme_qcolor("audio_meter_bg"));
    if (fill_width_ > 0) painter.fillRect(QRect(0, 0, fill_width_, height()), theme_qcolor("audio_meter_fill"));
    // The 1-pixel border, drawn over the edge of the area.
    painter.setPen(theme_qcolor("inner_border"));
    // A 1-pixel outline reaches one pixel beyond the rectangle's width and height, hence the -1:
    // without it the right and bottom edges would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- drop_zone ----

std::vector<std::string> local_paths_of_drop(const QMimeData* mime_data) {
    // Keeps the order of the drop and leaves out web addresses, so two files and one web link
    // yield two paths. An empty result is what the drag handlers take as nothing usable.
    std::vector<std::string> paths;
    if (!mime_data || !mime_data->hasUrls()) return paths;
    for (const QUrl& url : mime_data->urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.push_back(to_std(path));
    }
    return paths;
}

drop_zone::drop_zone(QWidget* parent) : box_frame(parent) {}

void drop_zone::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends no move or drop events to a widget that did not accept the enter event, so this
    // test decides whether dropEvent() can happen at all.
    if (!local_paths_of_drop(event->mimeData()).empty()) event->acceptProposedAction();
}

void drop_zone::dragMoveEvent(QDragMoveEvent* event) {
    if (!local_paths_of_drop(event->mimeData()).empty()) event->acceptProposedAction();
}

void drop_zone::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = local_paths_of_drop(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // The vector is local to this handler, so a callback that needs the paths later has to copy
    // them.
    if (on_drop) on_drop(paths);
}

// ---- focus and keys ----

namespace {

// Names of the dynamic properties that carry the focus marks. On an unmarked widget property()
// yields an invalid value, whose toBool() is false.
const char* const NEUTRAL_FOCUS_PLACE = "neutral_focus_place";
const char* const FOCUS_PASSES_BY = "focus_passes_by";

// Searches the window's descendants at all depths and takes the first marked one, so a window
// should have a single such place.
QWidget* find_neutral_focus_place(QWidget* window) {
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (widget->property(NEUTRAL_FOCUS_PLACE).toBool()) return widget;
    return nullptr;
}

}  // namespace

// Uses the marked place if it can take focus right now; otherwise the window's focus widget simply
// loses the focus. The window must not be null.
void send_focus_to_neutral_place(QWidget* window) {
    QWidget* place = find_neutral_focus_place(window);
    if (place && place->isVisible() && place->isEnabled() && place->focusPolicy() != Qt::NoFocus) {
        place->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = window->focusWidget()) {
        focused->clearFocus();
    }
}

namespace {

bool is_in_pass_by_area(const QWidget* widget) {
    // The widget itself is tested first, then its parents. The walk stops before the window, so a
    // mark on the window itself has no effect.
    for (const QWidget* up = widget; up && !up->isWindow(); up = up->parentWidget())
        if (up->property(FOCUS_PASSES_BY).toBool()) return true;
    return false;
}

// The focus that came to a control of a pass-by area goes on along the Tab chain, the way
// it came, to the next control that takes Tab and lies outside every such area.
void pass_focus_on(QWidget* widget, Qt::FocusReason reason) {
    const bool backwards = reason == Qt::BacktabFocusReason;
    // The focus chain is a ring, so the search ends when it comes back to the start. With the
    // order X, A, B, Y and A and B in a pass-by area, Tab from X lands on A and goes on to Y,
    // while Shift+Tab from Y lands on B and goes on to X.
    for (QWidget* next = backwards ? widget->previousInFocusChain() : widget->nextInFocusChain(); next && next != widget;
         next = backwards ? next->previousInFocusChain() : next->nextInFocusChain()) {
        // A widget with a focus proxy is skipped because setFocus() would hand the focus to the
        // proxy, which has not been tested here.
        if (!(next->focusPolicy() & Qt::TabFocus) || next->window() != widget->window() || !next->isVisible() ||
            !next->isEnabled() || next->focusProxy() || is_in_pass_by_area(next))
            continue;
        next->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return;
    }
    send_focus_to_neutral_place(widget->window());
}

// Installed on the application, this filter sees events before the widgets do. Returning false
// lets them continue as usual.
class stage_focus_filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        // Polish arrives before a widget is first shown, after its constructor has set the focus
        // policy, so the policy can be corrected here.
        case QEvent::Polish:
            apply_no_click_focus(widget);
            break;
        case QEvent::FocusIn:
            if (is_in_pass_by_area(widget)) {
                pass_focus_on(widget, static_cast<QFocusEvent*>(event)->reason());
                // The event is swallowed after the focus has moved on, so the passed control does
                // not react as if it had the focus.
                return true;
            }
            break;
        case QEvent::FocusOut:
            // A control that is disabled while it holds the focus is already marked disabled
            // when Qt moves the focus on; the change itself is reported after the move.
            if (!widget->isEnabled()) disabled_with_focus_ = widget;
            break;
        case QEvent::EnabledChange:
            // Completes what FocusOut noted: the focus is moved once the change is reported,
            // overriding the place Qt picked. The note is cleared first, so later enabling or
            // disabling of the same widget does not move the focus again.
            if (widget == disabled_with_focus_) {
                disabled_with_focus_ = nullptr;
                if (!widget->isEnabled()) send_focus_to_neutral_place(widget->window());
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A QPointer turns null if the widget is deleted between the two events, so a new widget at
    // the same address is not mistaken for it.
    QPointer<QWidget> disabled_with_focus_;
};

}  // namespace

void apply_no_click_focus(QWidget* widget) {
    if (!widget || !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSlider*>(widget))) return;
    const Qt::FocusPolicy policy = widget->focusPolicy();
    if (!(policy & Qt::ClickFocus)) return;
    // Tab access survives while click access goes: a StrongFocus button becomes TabFocus, and one
    // with ClickFocus alone becomes NoFocus.
    widget->setFocusPolicy((policy & Qt::TabFocus) ? Qt::TabFocus : Qt::NoFocus);
}

void set_neutral_focus_place(QWidget* place) {
    if (place) place->setProperty(NEUTRAL_FOCUS_PLACE, true);
}

// The mark covers controls added to the area later too, since parents are looked up when the focus
// arrives.
void set_focus_passing_by(QWidget* area) {
    if (area) area->setProperty(FOCUS_PASSES_BY, true);
}

// Needs an existing application object and does nothing without one. Widgets polished before this
// call keep their click focus unless apply_no_click_focus() is called on them.
void install_stage_focus_rules() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    static const QString name = QStringLiteral("stage_focus_filter");
    // The named child of the application shows that the filter is already there, so repeated calls
    // do not add a second one.
    if (application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new stage_focus_filter(application);
    filter->setObjectName(name);
    application->installEventFilter(filter);
}

// Keys a child does not use travel up to the scroll area, which would scroll on arrow keys.
// Ignoring them here passes them on to the parent unless the area itself has the focus.
void key_quiet_scroll_area::keyPressEvent(QKeyEvent* event) {
    if (QApplication::focusWidget() != this) {
        event->ignore();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

// ---- scroll_list and the wheel ----

namespace {

// Sends wheel turns over a bound widget to its list. Consuming the event keeps that widget from
// reacting itself, as a slider would by changing its value. The list is the filter's parent, so
// the filter is destroyed along with it.
class wheel_rule_filter : public QObject {
public:
    explicit wheel_rule_filter(scroll_list* list) : QObject(list), list_(list) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        list_->scroll_steps(scroll_list::wheel_steps(wheel->angleDelta().y()));
        wheel->accept();
        return true;
    }

private:
    scroll_list* list_;
};

// The wheel filters of every scroll list, so that a new binding can drop an earlier one.
std::vector<QPointer<QObject>>& all_wheel_filters() {
    static std::vector<QPointer<QObject>> filters;
    return filters;
}

// Reacts to the press of the left button, not the release, and consumes it so that the widget does
// not handle it as well.
class click_filter : public QObject {
public:
    click_filter(QObject* parent, std::function<void()> on_click) : QObject(parent), on_click_(std::move(on_click)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        auto call = on_click_;   // the call may rebuild the list and delete this filter
        call();
        return true;
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

scroll_list::scroll_list(QWidget* content, QWidget* parent) : key_quiet_scroll_area(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The content is sized by fit_content(); with this switched on, QScrollArea would size it by
    // its own rules.
    setWidgetResizable(false);
    setWidget(content);   // the area watches the content frame from now on (eventFilter)
    wheel_filter_ = new wheel_rule_filter(this);
    auto& filters = all_wheel_filters();
    // Destroyed filters leave null entries behind; dropping them here keeps the shared list from
    // growing as lists are rebuilt.
    filters.erase(std::remove(filters.begin(), filters.end(), nullptr), filters.end());
    filters.emplace_back(wheel_filter_);
    // The signal reports user actions on the bar such as dragging or paging, not setValue(), so
    // scrolling done by code does not count as scrolling by hand.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        if (on_hand_scroll) on_hand_scroll();
    });
}

// Qt reports 120 for a usual wheel notch, positive when turned away from the user, so the sign is
// flipped to move the bar up: 120 gives -1 and -240 gives 2. Integer division turns 60 into 0.
int scroll_list::wheel_steps(int delta) { return -delta / 120; }

void scroll_list::fit_content() {
    QWidget* content = widget();
    if (!content) return;
    const int width = viewport()->width();
    // Wrapping content needs more height when narrow, so its height is asked for at the actual
    // viewport width; other content uses its size hint.
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    const QSize size(width, std::max(0, height));
    // Resizing just on a real difference keeps the layout requests that lead here from causing
    // needless resizes.
    if (content->size() != size) content->resize(size);
}

bool scroll_list::eventFilter(QObject* watched, QEvent* event) {
    // A change of the content's layout (rows added, removed or resized) refits it.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) fit_content();
    return QScrollArea::eventFilter(watched, event);
}

void scroll_list::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new viewport width can change the height the content needs, so it is fitted again.
    fit_content();
}

void scroll_list::scroll_steps(int steps) {
    // A turn too small for a whole step must not be announced as scrolling by hand.
    if (steps == 0) return;
    if (on_hand_scroll) on_hand_scroll();
    const int step = viewport()->height() / 10;
    QScrollBar* bar = verticalScrollBar();
    // One step is a tenth of the visible height, so 3 steps in a 400-pixel viewport move 120
    // pixels. The minimum of 1 keeps a viewport under 10 pixels scrollable, and the bar itself
    // stops at its ends.
    bar->setValue(bar->value() + steps * std::max(1, step));
}

// Sends the wheel directly to wheelEvent(), so turns over the bare viewport follow the same step
// rule as those over bound widgets.
bool scroll_list::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

void scroll_list::wheelEvent(QWheelEvent* event) {
    scroll_steps(wheel_steps(event->angleDelta().y()));
    // Accepted even at the end of the range, so an outer scroll area does not start moving
    // instead.
    event->accept();
}

void bind_mousewheel_scroll(QWidget* target, scroll_list* list) {
    if (!target || !list) return;
    QObject* filter = list->wheel_filter();
    for (const QPointer<QObject>& other : all_wheel_filters()) {
        // Removing a filter that was not installed on the target has no effect, so there is no
        // need to know which list it was bound to.
        if (other && other != filter) target->removeEventFilter(other);
    }
    target->installEventFilter(filter);   // installing it again keeps a single entry
}

// Reaches the children that exist at this moment; widgets added afterwards have to be bound
// separately.
void bind_mousewheel_scroll_recursive(QWidget* widget, scroll_list* list) {
    if (!widget) return;
    bind_mousewheel_scroll(widget, list);
    for (QObject* child : widget->children()) {
        if (auto* child_widget = qobject_cast<QWidget*>(child)) bind_mousewheel_scroll_recursive(child_widget, list);
    }
}

void bind_primary_click(QWidget* widget, std::function<void()> on_click) {
    if (!widget) return;
    // The widget owns the filter, which goes away with it. Binding again adds a second filter, and
    // as Qt asks the latest one first and it consumes the press, the newest callback takes over.
    widget->installEventFilter(new click_filter(widget, std::move(on_click)));
}

}  // namespace marivell
