// Small building blocks of the window: palette colours, fonts, framed boxes, the
// playhead bar, the level meter, the drop zone and the scrollable lists with the
// wheel rule.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QMimeData;
class QSpacerItem;

namespace marivell {

// A colour text of the palettes: "#rrggbb", an X11 colour name or "SystemButtonFace".
QColor to_qcolor(const std::string& text);
// The colour of a palette key of THEME.
QColor theme_qcolor(const std::string& key);
QString qstr(const std::string& text);
std::string to_std(const QString& text);

// The default family at `point_size` points, bold when asked.
QFont make_font(int point_size, bool bold);

// Sets the text colour of a label (or any widget that draws with WindowText / ButtonText).
void set_text_color(QWidget* widget, const QColor& color);
// A label that never reads its text as rich text (an invalid colour: the inherited one).
QLabel* make_plain_label(const std::string& text, QWidget* parent, const QColor& color);
// Sets a button's or label's text ("&" stays literal).
void set_widget_text(QWidget* widget, const std::string& text);

// A frame with a filled background (none when invalid) and a border of `border_width`
// pixels drawn inside its rectangle. Children are laid out inside the border (contents
// margins). It can also draw horizontal separators in its own layout, which spares a
// widget per separator in lists with many rows.
class box_frame : public QWidget {
public:
    explicit box_frame(QWidget* parent = nullptr);
    void set_colors(const QColor& background, const QColor& border, int border_width);
    void set_background(const QColor& background);
    const QColor& background() const { return background_; }
    const QColor& border_color() const { return border_; }
    int border_width() const { return border_width_; }
    // Adds to `layout` (of this frame) a horizontal separator line with `above` and
    // `below` pixels of space.
    void add_separator(QBoxLayout* layout, int above, int below);
    int separator_count() const { return static_cast<int>(separators_.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_{Qt::white};
    QColor border_{Qt::black};
    int border_width_ = 0;
    std::vector<QSpacerItem*> separators_;   // owned by the layout
};

// Draws an etched horizontal line (a dark line over a light one) across `rect`.
void draw_separator(QPainter& painter, const QRect& rect, const QPalette& palette);

// A horizontal separator line.
class separator_line : public QWidget {
public:
    explicit separator_line(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The playhead bar of a media clip row: a track from (0, 2) to (track_width, 8) and a
// fill from (0, 2) to (fill_width, 8).
class playhead_bar : public QWidget {
public:
    playhead_bar(int track_width, QWidget* parent = nullptr);
    void set_fill_width(int width);
    int fill_width() const { return fill_width_; }
    int track_width() const { return track_width_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int track_width_;
    int fill_width_ = 0;
};

// Whether the widget lies wholly outside what its ancestors show (a row scrolled out of its
// list).
bool is_clipped_away(const QWidget* widget);
// Sets a label's text; a label wholly out of view is not marked for a repaint (it is
// painted when it comes into view), as fixed_text::set_text does.
void set_label_text_quietly(QLabel* label, const QString& text);

// One line of plain text in a widget of fixed size, for the texts of long lists that
// change in many rows at once (a row's number and times): a new text costs a repaint
// request and, while an assistive tool listens, a name change, and nothing else. Assistive
// tools read it as static text, as they read a label.
class fixed_text : public QWidget {
    Q_OBJECT

public:
    explicit fixed_text(QWidget* parent = nullptr);
    void set_text(const QString& text);
    const QString& text() const { return text_; }
    void set_alignment(Qt::Alignment alignment);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// The level meter of the timeline footer: a drawing area with one filled bar.
class level_meter : public QWidget {
public:
    level_meter(int width, int height, QWidget* parent = nullptr);
    // The bar from (0, 0) to (width, height); zero width at first.
    void set_fill_width(int width);
    int fill_width() const { return fill_width_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int fill_width_ = 0;
};

// The drop zone of the media tools bar: accepts local files dropped on it or on its
// label and hands their paths to `on_drop`.
class drop_zone : public box_frame {
public:
    explicit drop_zone(QWidget* parent = nullptr);
    std::function<void(const std::vector<std::string>&)> on_drop;
    bool accepting() const { return acceptDrops(); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Local file paths of a drop (URLs that are not local files are skipped).
std::vector<std::string> local_paths_of_drop(const QMimeData* mime_data);

// The stage rules for the keyboard focus, installed once on the application with
// install_stage_focus_rules():
// - A mouse click never gives the keyboard focus to a button, check box, radio button or
//   slider, so a later Space or arrow key cannot repeat or change what was clicked. They stay
//   reachable with Tab (Qt::TabFocus). The rule reaches every such widget, including those
//   built later, when the widget is first polished (before it is first shown);
//   apply_no_click_focus() applies it to one widget at once.
// - A control that becomes disabled while it holds the focus does not hand it to the next
//   control of the Tab chain (a Pause that greys out would pass the operator's next Space to
//   Stop): the focus goes to the window's neutral place, marked with
//   set_neutral_focus_place(), or nowhere when the window has none.
// - No control inside an area marked with set_focus_passing_by() keeps the focus: the focus
//   passes on along the Tab chain, the way it came, to the next control outside every such
//   area (the neutral place when there is none). This costs nothing per control, where
//   taking a thousand controls out of the chain one by one would stall a turn.
void install_stage_focus_rules();
void set_neutral_focus_place(QWidget* place);
// Where the focus goes from a control that can keep it no more: the window's neutral place
// when it can take the focus, else nowhere (keys then reach only the window).
void send_focus_to_neutral_place(QWidget* window);
void set_focus_passing_by(QWidget* area);
void apply_no_click_focus(QWidget* widget);

// A scroll area that scrolls by keys only while it has the keyboard focus itself: keys that
// a focused control inside it leaves unused (arrows, Page Up/Down, Home, End) pass it by.
class key_quiet_scroll_area : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A scrollable list: a drawing area (the viewport) with a vertical scroll bar at its
// right, holding a content frame placed at its top-left corner that keeps the drawing
// area's width and is as high as its content, so the drawing area's own colour shows
// below a short list. The scrollable region follows the content frame's size.
class scroll_list : public key_quiet_scroll_area {
public:
    scroll_list(QWidget* content, QWidget* parent = nullptr);
    // Sizes the content frame: the drawing area's width, the height its content needs.
    void fit_content();
    // Scrolls by `steps` tenths of the visible height (negative: upward).
    void scroll_steps(int steps);
    // The wheel rule: a delta d scrolls -d / 120 steps, truncated toward zero.
    static int wheel_steps(int delta);
    // The event filter that carries the wheel rule to bound widgets.
    QObject* wheel_filter() const { return wheel_filter_; }
    // Called whenever the operator scrolls the list (wheel, scroll bar, keys), never for a
    // scroll made by the program.
    std::function<void()> on_hand_scroll;

protected:
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QObject* wheel_filter_ = nullptr;
};

// Makes the wheel over `target` scroll `list` (a later call for the same widget
// replaces the earlier binding).
void bind_mousewheel_scroll(QWidget* target, scroll_list* list);
// The same for `widget` and, depth first, every widget inside it.
void bind_mousewheel_scroll_recursive(QWidget* widget, scroll_list* list);

// Calls `on_click` when the primary button is pressed on `widget`.
void bind_primary_click(QWidget* widget, std::function<void()> on_click);

}  // namespace marivell
