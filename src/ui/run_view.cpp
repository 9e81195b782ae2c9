// The run view: while show mode is on, the window shows what a show needs (the transport,
// the status line with the level meter, the list in its overview, the pon bank with its stop
// and lock, the master volume) in an arrangement that fills the window, so that all of it
// is in sight together on a 1280 x 720 screen. The controls are the editing layout's own:
// they move into the run view's frames while it shows and go back to their places, to the
// pixel, when it goes. The editing layout waits meanwhile, hidden, with its scroll positions.
#include "ui/views.h"

#include "shell/app_settings.h"
#include "shell/setting_default.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>

#include <optional>
#include <vector>

namespace marivell::ui {

namespace {

// Where a moved widget came from.
struct widget_place {
    QPointer<QWidget> widget;
    QPointer<QWidget> parent;
    QRect geometry;
    QSize minimum;
    QSize maximum;
    QSizePolicy policy;
    bool hidden = false;
    // The box layout of the parent that held the widget, if one did.
    QPointer<QBoxLayout> layout;
    int layout_index = -1;
    int stretch = 0;
    Qt::Alignment alignment;
};

// The editing layout's widgets that the run view shows.
struct run_view_parts {
    QPointer<QWidget> timeline_tools;
    QPointer<QWidget> timeline_view_button;
    QPointer<QWidget> timeline_canvas;
    QPointer<QWidget> timeline_footer;
    QPointer<QWidget> pon_title;
    QPointer<QWidget> pon_stop;
    QPointer<QWidget> pon_lock;
    QPointer<QWidget> pon_grid;
    QPointer<QWidget> master_volume;
    std::vector<QPointer<QWidget>> pon_cells;
};

struct run_view_record {
    QPointer<QMainWindow> window;
    QPointer<QWidget> editing_area;   // the editing layout's scroll area
    QPointer<QWidget> run_area;       // the run view's scroll area (scrolls only below its minimum size)
    QPointer<QWidget> page;
    run_view_parts parts;
    // The run view's places for the moved widgets.
    QPointer<QBoxLayout> timeline_column;
    QPointer<QBoxLayout> timeline_content;
    QPointer<QBoxLayout> volume_footer;
    QPointer<QBoxLayout> pon_tools;
    QPointer<QBoxLayout> pon_grid_holder;
    // While the run view shows: where everything goes back to.
    std::vector<widget_place> places;
    std::vector<std::pair<QPointer<QWidget>, QSize>> cell_minimums;
    QPointer<QWidget> editing_focus;
    int timeline_scroll = 0;
    bool shown = false;
};

// GUI thread only; fresh for every window.
run_view_record run_view;

box_frame* make_run_frame(QWidget* parent, const char* name, const char* background_key, const char* border_key,
                          int border_width) {
    auto* frame = new box_frame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->set_colors(theme_qcolor(background_key), theme_qcolor(border_key), border_width);
    return frame;
}

template <typename Layout>
Layout* make_layout(QWidget* frame, int margin, int spacing) {
    auto* layout = new Layout(frame);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// The frames of the run view, in the editing layout's colours: the GO area across the top;
// under it the timeline column (tools, list, status line) over the master volume at the
// left, the pon column at the right. The list and the pon bank take the free space, two
// parts to three.
QWidget* build_run_page() {
    QPalette palette;
    palette.setColor(QPalette::Window, theme_qcolor("root_bg"));
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("frame_run_view"));
    page->setAutoFillBackground(true);
    page->setPalette(palette);
    // Like the editing layout's root: a click on the background takes the focus from an
    // entry, and no control gets it.
    page->setFocusPolicy(Qt::ClickFocus);
    auto* grid = make_layout<QGridLayout>(page, 12, 12);
    grid->addWidget(build_run_go_area(page), 0, 0, 1, 2);

    box_frame* timeline = make_run_frame(page, "frame_run_timeline", "timeline_frame_bg", "section_border", 2);
    run_view.timeline_column = make_layout<QVBoxLayout>(timeline, 2, 0);
    box_frame* content = make_run_frame(timeline, "frame_run_timeline_content", "timeline_content_bg", "inner_border", 1);
    run_view.timeline_content = make_layout<QVBoxLayout>(content, 1, 0);
    run_view.timeline_column->addWidget(content, 1);
    grid->addWidget(timeline, 1, 0);

    box_frame* footer = make_run_frame(page, "frame_run_footer", "timeline_tools_bg", "section_border", 2);
    run_view.volume_footer = make_layout<QHBoxLayout>(footer, 0, 10);
    run_view.volume_footer->setContentsMargins(2 + 10, 2 + 6, 2 + 10, 2 + 4);
    run_view.volume_footer->addStretch(1);
    grid->addWidget(footer, 2, 0);

    box_frame* pon = make_run_frame(page, "frame_run_pon", "pon_frame_bg", "section_border", 2);
    auto* pon_column = make_layout<QVBoxLayout>(pon, 2, 0);
    box_frame* tools = make_run_frame(pon, "frame_run_pon_tools", "pon_tools_bg", "inner_border", 1);
    tools->setFixedHeight(50);
    run_view.pon_tools = make_layout<QHBoxLayout>(tools, 0, 6);
    run_view.pon_tools->setContentsMargins(1 + 10, 1, 1 + 10, 1);
    pon_column->addWidget(tools);
    run_view.pon_grid_holder = new QVBoxLayout();
    run_view.pon_grid_holder->setContentsMargins(10, 0, 10, 10);
    pon_column->addLayout(run_view.pon_grid_holder, 1);
    grid->addWidget(pon, 1, 1, 2, 1);

    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(1, 1);
    return page;
}

// Moves `widget` into `target` (at `index`; -1: at the end) and notes where it was.
void move_into_run_view(QWidget* widget, QBoxLayout* target, int index, int stretch = 0, Qt::Alignment alignment = {}) {
    widget_place place;
    place.widget = widget;
    place.parent = widget->parentWidget();
    place.geometry = widget->geometry();
    place.minimum = widget->minimumSize();
    place.maximum = widget->maximumSize();
    place.policy = widget->sizePolicy();
    place.hidden = widget->isHidden();
    if (auto* held = place.parent ? qobject_cast<QBoxLayout*>(place.parent->layout()) : nullptr) {
        const int at = held->indexOf(widget);
        if (at >= 0) {
            place.layout = held;
            place.layout_index = at;
            place.stretch = held->stretch(at);
            place.alignment = held->itemAt(at)->alignment();
        }
    }
    run_view.places.push_back(place);
    target->insertWidget(index, widget, stretch, alignment);
    widget->setVisible(!place.hidden);
}

void put_back(const widget_place& place) {
    QWidget* widget = place.widget;
    if (!widget || !place.parent) return;
    if (place.layout) {
        place.layout->insertWidget(place.layout_index, widget, place.stretch, place.alignment);
    } else {
        widget->setParent(place.parent);
    }
    widget->setMinimumSize(place.minimum);
    widget->setMaximumSize(place.maximum);
    widget->setSizePolicy(place.policy);
    if (!place.layout) widget->setGeometry(place.geometry);
    widget->setVisible(!place.hidden);
}

// A bar of the editing layout keeps its height in the run view and takes the width it is given.
void let_width_follow(QWidget* widget) {
    widget->setMinimumSize(0, widget->height());
    widget->setMaximumSize(QWIDGETSIZE_MAX, widget->height());
}

void move_parts_into_run_view() {
    const run_view_parts& parts = run_view.parts;
    move_into_run_view(parts.timeline_tools, run_view.timeline_column, 0);
    let_width_follow(parts.timeline_tools);
    // The list stays in its overview here; the button that switches it has nothing to do.
    parts.timeline_view_button->hide();
    move_into_run_view(parts.timeline_canvas, run_view.timeline_content, -1);
    move_into_run_view(parts.timeline_footer, run_view.timeline_column, -1);
    let_width_follow(parts.timeline_footer);
    move_into_run_view(parts.master_volume, run_view.volume_footer, 0);

    move_into_run_view(parts.pon_title, run_view.pon_tools, -1, 0, Qt::AlignVCenter);
    run_view.pon_tools->addStretch(1);
    for (QWidget* button : {parts.pon_stop.data(), parts.pon_lock.data()}) {
        move_into_run_view(button, run_view.pon_tools, -1, 0, Qt::AlignVCenter);
        button->setFixedSize(button->size());
    }
    move_into_run_view(parts.pon_grid, run_view.pon_grid_holder, -1, 1);
    parts.pon_grid->setMinimumSize(0, 0);
    parts.pon_grid->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The cells grow with the bank; below the editing layout's size they still hold the
    // three lines of a button's text (inside the cell's 12-pixel margins and the button's
    // frame and padding).
    constexpr int CELL_MARGINS = 2 * 12;
    constexpr int BUTTON_FRAME = 16;
    const int line = parts.pon_grid->fontMetrics().lineSpacing();
    const QSize least(setting_default::frame_pon_button_width, CELL_MARGINS + 3 * line + BUTTON_FRAME);
    run_view.cell_minimums.clear();
    for (const QPointer<QWidget>& cell : parts.pon_cells) {
        run_view.cell_minimums.emplace_back(cell, cell->minimumSize());
        cell->setMinimumSize(least);
    }
}

void put_parts_back() {
    // Latest first, so that a layout gets its widgets back in their old order.
    for (auto place = run_view.places.rbegin(); place != run_view.places.rend(); ++place) put_back(*place);
    run_view.places.clear();
    // The stretch that kept the pon stop and lock at the right goes with them.
    if (QBoxLayout* tools = run_view.pon_tools) {
        while (QLayoutItem* item = tools->takeAt(0)) delete item;
    }
    for (auto& [cell, minimum] : run_view.cell_minimums)
        if (cell) cell->setMinimumSize(minimum);
    run_view.cell_minimums.clear();
    if (QWidget* button = run_view.parts.timeline_view_button) button->show();
}

// Makes `area` the window's central widget and keeps the other one, hidden, for later.
void show_area(QWidget* area) {
    QMainWindow* window = run_view.window;
    QWidget* previous = window->takeCentralWidget();
    if (previous) {
        previous->setParent(window);
        previous->hide();
    }
    window->setCentralWidget(area);
    area->show();
    // Lay the window out now, so that the list can bring its current row into view at once.
    window->layout()->activate();
    if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget() && scroll->widget()->layout())
        scroll->widget()->layout()->activate();
}

bool owns(QWidget* holder, QWidget* widget) { return holder && widget && holder->isAncestorOf(widget); }

void show_run_arrangement() {
    QWidget* focused = QApplication::focusWidget();
    run_view.editing_focus = owns(run_view.editing_area, focused) ? focused : nullptr;
    if (scroll_list* canvas = window_widgets.frame_timeline_canvas)
        run_view.timeline_scroll = canvas->verticalScrollBar()->value();
    run_view.shown = true;
    move_parts_into_run_view();
    show_area(run_view.run_area);
    if (marivell::get_timeline_view_mode() != list_view_mode::overview) apply_timeline_view_mode();
    // The editing list's place means nothing to the run view's list; show mode places it.
    release_timeline_scroll_position();
    if (!owns(run_view.run_area, QApplication::focusWidget())) run_view.page->setFocus(Qt::OtherFocusReason);
}

void show_editing_arrangement() {
    run_view.shown = false;
    put_parts_back();
    show_area(run_view.editing_area);
    if (marivell::get_timeline_view_mode() != list_view_mode::overview) apply_timeline_view_mode();
    restore_timeline_scroll_position(run_view.timeline_scroll);
    QWidget* focus = run_view.editing_focus;
    if (!focus || !owns(run_view.editing_area, focus) || !focus->isVisible() || !focus->isEnabled()) {
        auto* area = qobject_cast<QScrollArea*>(run_view.editing_area.data());
        focus = area ? area->widget() : nullptr;
    }
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    run_view.editing_focus = nullptr;
}

// The editing layout's widgets that the run view shows, or nothing when one is missing.
std::optional<run_view_parts> find_run_view_parts(QWidget* root) {
    auto named = [root](const char* name) { return root->findChild<QWidget*>(QString::fromLatin1(name)); };
    run_view_parts parts;
    parts.timeline_tools = named("frame_timeline_tools");
    parts.timeline_view_button = window_widgets.button_timeline_view.data();
    parts.timeline_canvas = window_widgets.frame_timeline_canvas.data();
    parts.timeline_footer = named("frame_timeline_footer");
    parts.pon_title = named("label_pon_title");
    parts.pon_stop = named("button_pon_stop");
    parts.pon_lock = window_widgets.button_pon_lock.data();
    parts.pon_grid = named("frame_pon_main");
    parts.master_volume = named("frame_master_volume");
    for (int slot = 1; slot <= 12; ++slot) {
        QWidget* cell = root->findChild<QWidget*>(QStringLiteral("frame_pon_cell_%1").arg(slot));
        if (!cell) return std::nullopt;
        parts.pon_cells.emplace_back(cell);
    }
    for (QWidget* part : {parts.timeline_tools.data(), parts.timeline_view_button.data(), parts.timeline_canvas.data(),
                          parts.timeline_footer.data(), parts.pon_title.data(), parts.pon_stop.data(),
                          parts.pon_lock.data(), parts.pon_grid.data(), parts.master_volume.data()})
        if (!part) return std::nullopt;
    return parts;
}

}  // namespace

void install_run_view(QMainWindow* window) {
    run_view = run_view_record{};
    auto* editing = window ? qobject_cast<QScrollArea*>(window->centralWidget()) : nullptr;
    if (!editing || !editing->widget()) return;
    std::optional<run_view_parts> parts = find_run_view_parts(editing->widget());
    if (!parts) return;
    run_view.window = window;
    run_view.editing_area = editing;
    run_view.parts = std::move(*parts);

    auto* area = new key_quiet_scroll_area(window);
    area->setObjectName(QStringLiteral("run_view_scroll_area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    QPalette palette = area->viewport()->palette();
    palette.setColor(QPalette::Window, theme_qcolor("root_bg"));
    area->viewport()->setPalette(palette);
    area->viewport()->setAutoFillBackground(true);
    QWidget* page = build_run_page();
    area->setWidget(page);
    area->hide();
    run_view.run_area = area;
    run_view.page = page;
}

bool is_run_view_shown() { return run_view.shown && run_view.window; }

void update_run_view() {
    if (!run_view.window || !run_view.run_area || !run_view.editing_area) return;
    const bool wanted = is_show_mode_on();
    if (wanted == run_view.shown) return;
    if (wanted) {
        show_run_arrangement();
    } else {
        show_editing_arrangement();
    }
}

}  // namespace marivell::ui
