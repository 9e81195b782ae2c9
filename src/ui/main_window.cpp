/*
 * Builds the main window and connects its widgets to the operations and the shared state.
 * `open_main_window` sets the order: the bare window with its scroll area, then the bound
 * variables, then the regions that attach to those variables, then a first refresh of the parts
 * that change. Builders copy the operations they are given, and a control whose operation is empty
 * stays disabled. They leave pointers to the widgets that change later in `window_widgets`, which
 * the refresh functions and hooks read and the window's destructor clears.
 */
#include "ui/main_window.h"

#include "catalogue/catalogue.h"
#include "playback/playback_engine.h"
#include "project/pre_show_check.h"
#include "project/unsaved_changes.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/setting_default.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "shell/view_hooks.h"
#include "ui/qt_operator.h"
#include "ui/theme_style.h"
#include "ui/ui_operations.h"
#include "ui/views.h"
#include "ui/window_widgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

namespace marivell {

// The one record of the current window's widgets. It is emptied when a window is created and when
// that window goes, so users must be ready for null entries.
window_widgets_record window_widgets;

namespace {

using sd = setting_default;

// The height of the first row of regions: the media column's content, or the fixed
// column height when that is larger.
constexpr int MEDIA_COLUMN_HEIGHT = 2 + sd::frame_media_tools_height +
                                    (sd::frame_media_height - sd::frame_media_tools_height -
                                     sd::frame_media_control_height) +
                                    8 + sd::frame_media_control_height + 2;
// The tools and control heights cancel out in the sum above, which leaves frame_media_height + 12:
// two borders of 2 pixels and the gap of 8 between list and control bar.
constexpr int TOP_ROW_HEIGHT = MEDIA_COLUMN_HEIGHT > sd::frame_timeline_height ? MEDIA_COLUMN_HEIGHT
                                                                               : sd::frame_timeline_height;

// Makes a coloured frame at a given place in its parent, which owns it. The border is drawn inside
// the geometry, so children start at the border width, not at 0.
box_frame* make_region(QWidget* parent, const char* name, const char* background_key, const char* border_key,
                       int border_width, const QRect& geometry) {
    auto* frame = new box_frame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->set_colors(theme_qcolor(background_key), theme_qcolor(border_key), border_width);
    frame->setGeometry(geometry);
    // Pins the minimum and maximum as well as the current size, so that contents with long texts
    // cannot push the frame out of the layout worked out by hand.
    frame->setFixedSize(geometry.size());
    return frame;
}

// A width that grows with the font: an average character of 7 pixels gives 20 x 7 + 12 = 152 for
// 20 characters. It is an estimate, so wide glyphs can need more.
int char_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().averageCharWidth() * characters + 12;
}

// Creates a button and ties its state to its operation: with an empty one it is shown but disabled
// and not connected.
QPushButton* make_button(QWidget* parent, const char* name, const std::string& text,
                         const std::function<void()>& operation) {
    auto* button = new QPushButton(parent);
    if (name) button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    set_widget_text(button, text);
    set_operation_enabled(button, operation, true);
    // The lambda keeps its own copy of the operation and drops the checked flag that `clicked`
    // sends. Replacing an entry of `ui_operations` later does not reach a button that is already
    // built.
    if (operation) QObject::connect(button, &QPushButton::clicked, button, [operation] { operation(); });
    return button;
}

// A button that a grid cell stretches: its width comes from the grid alone.
QPushButton* make_grid_button(QWidget* parent, const char* name, const std::string& text,
                              const std::function<void()>& operation) {
    QPushButton* button = make_button(parent, name, text, operation);
    // Ignoring the size hint keeps a long text from widening its column; the text is cut instead
    // and the columns stay equal.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    button->setMinimumWidth(1);
    return button;
}

QLabel* make_label(QWidget* parent, const char* name, const std::string& text, const char* color_key) {
    QLabel* label = make_plain_label(text, parent, theme_qcolor(color_key));
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QAction* add_menu_item(QMenu* menu, const char* name, const std::string& text, const std::function<void()>& operation) {
    QString label = qstr(text);
    // A single ampersand marks a shortcut letter in a menu: "A&B" would show as "AB" with the B
    // underlined. Doubled, it shows as typed.
    label.replace('&', QStringLiteral("&&"));
    QAction* action = menu->addAction(label);
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(static_cast<bool>(operation));
    // Connected with a copy of the operation, as for the buttons. With the menu as context the
    // connection ends when the menu is deleted.
    if (operation) QObject::connect(action, &QAction::triggered, menu, [operation] { operation(); });
    return action;
}

QMenu* add_menu(QMenuBar* bar, const char* name, const std::string& text) {
    QString label = qstr(text);
    label.replace('&', QStringLiteral("&&"));
    QMenu* menu = bar->addMenu(label);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setTearOffEnabled(false);
    return menu;
}

// Fills the menus in the order they appear. Entries that name an operation directly are disabled
// if it is empty, while those given as lambdas are always enabled.
void build_menu_bar(main_window* window) {
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("menu_bar"));
    const auto& ops = ui_operations;
    QMenu* project_menu = add_menu(bar, "project_menu", lang_text("project_menu"));
    add_menu_item(project_menu, "project_new", lang_text("project_new"), ops.new_project);
    add_menu_item(project_menu, "project_open", lang_text("project_open"), ops.open_project);
    project_menu->addSeparator();
    add_menu_item(project_menu, "project_save", lang_text("project_save"), ops.save_project);
    add_menu_item(project_menu, "project_save_as", lang_text("project_save_as"), ops.save_project_as);
    project_menu->addSeparator();
    // Built by hand because `add_menu` takes a menu bar, not a menu; hence the ampersands are
    // doubled here once more.
    QString export_label = qstr(lang_text("project_export_menu"));
    export_label.replace('&', QStringLiteral("&&"));
    QMenu* export_menu = project_menu->addMenu(export_label);
    export_menu->setObjectName(QStringLiteral("project_export_menu"));
    add_menu_item(export_menu, "project_export_as_bundle", lang_text("project_export_as_bundle"),
                  ops.export_project_bundle);
    project_menu->addSeparator();
    // Takes the same path as closing the window. The answer is not needed, since there is no close
    // event to accept or refuse.
    add_menu_item(project_menu, "project_exit", lang_text("project_exit"), [] { request_close_app(); });

    QMenu* settings_menu = add_menu(bar, "settings_menu", lang_text("settings_menu"));
    add_menu_item(settings_menu, "settings_open", lang_text("settings_open"), [] { ui::show_settings_dialog(); });

    QMenu* other_menu = add_menu(bar, "other_menu", lang_text("other_menu"));
    add_menu_item(other_menu, "version_menu", lang_text("version_menu"), [] { show_version_info(); });
    add_menu_item(other_menu, "missing_media_menu", lang_get("missing_media_menu", "不足メディア確認"),
                  ops.check_missing_media_files);
    other_menu->addSeparator();
    // Switched on from here, the pre-show check runs once.
    QAction* show_mode = add_menu_item(other_menu, "show_mode_menu", lang_get("show_mode_menu", "本番モード"), [] {
        // Turns the current mode around instead of reading the entry's check mark, which the
        // toolkit has already flipped by the time this runs.
        const bool on = !ui::is_show_mode_on();
        ui::set_show_mode(on);
        // Looked up when the entry is used, not copied when the menu is built. A mode switched off
        // starts no check.
        if (on && ui_operations.run_pre_show_check) ui_operations.run_pre_show_check();
    });
    show_mode->setCheckable(true);
    add_menu_item(other_menu, "pre_show_check_menu", lang_get("pre_show_check_menu", "本番前チェック"),
                  ops.run_pre_show_check);
    // Hands the new entry on to the code that manages the cancel command, so it is not looked up
    // by name later.
    ui::install_pre_show_check_cancel(add_menu_item(other_menu, "pre_show_check_cancel_menu",
                                                    lang_get("pre_show_check_cancel_menu", "本番前チェックを中止"),
                                                    [] { cancel_pre_show_check(); }));
}

// ---- media column ----

void build_media_tools(box_frame* bar) {
    const auto& ops = ui_operations;
    QPushButton* load_file = make_button(bar, "button_media_load_file", lang_text("media_load_file"), ops.load_media_file);
    // Positions in this bar are written as 1 for the border plus the distance from it.
    load_file->setGeometry(1 + 10, 1 + 10, char_width(load_file, 20), load_file->sizeHint().height());
    QPushButton* load_dir = make_button(bar, "button_media_load_dir", lang_text("media_load_dir"), ops.load_media_dir);
    // The wanted place is x = 151. With 8-pixel characters the first button is 172 wide and ends
    // at 182, so the second moves to 188; with 6-pixel characters it ends at 142 and the second
    // stays.
    load_dir->setGeometry(1 + 150, 1 + 10, char_width(load_dir, 20), load_dir->sizeHint().height());
    // Keep the second button clear of the first on fonts with wide characters.
    if (load_file->geometry().right() + 4 > load_dir->x()) load_dir->move(load_file->geometry().right() + 6, load_dir->y());

    auto* append = new QCheckBox(bar);
    append->setObjectName(QStringLiteral("check_timeline_insert_auto_last"));
    set_widget_text(append, lang_text("timeline_insert_auto_last"));
    set_text_color(append, theme_qcolor("timeline_item_text"));
    append->adjustSize();
    // Starts at 296, or 8 pixels after the second button if that reaches further. In the case
    // where that button was moved to 188 and ends at 359, the box goes to 367.
    append->move(std::max(1 + 295, load_dir->geometry().right() + 8), 1 + 12);
    // Without the bound variable the box stays unchecked and is connected to nothing, which is why
    // the variables are created before the regions are built.
    if (ui_state.append_to_timeline_end) {
        // Set before the connection below, so taking over the stored value is not reported back as
        // a change by the operator.
        append->setChecked(ui_state.append_to_timeline_end->get());
        QObject::connect(append, &QCheckBox::toggled, append, [](bool checked) {
            if (ui_state.append_to_timeline_end) ui_state.append_to_timeline_end->set(checked);
        });
        // The observer belongs to the variable and can outlive the box; the guarded pointer turns
        // null when the box is deleted.
        QPointer<QCheckBox> guard(append);
        ui_state.append_to_timeline_end->add_observer([guard] {
            if (!guard || !ui_state.append_to_timeline_end) return;
            // Blocks `toggled` while the box follows the variable; otherwise each change would be
            // written back to the variable it came from.
            const QSignalBlocker block(guard);
            guard->setChecked(ui_state.append_to_timeline_end->get());
        });
    }
    window_widgets.check_append_to_timeline_end = append;

    auto* zone = new drop_zone(bar);
    zone->setObjectName(QStringLiteral("frame_media_drop"));
    zone->set_colors(theme_qcolor("media_content_inner_bg"), theme_qcolor("inner_border"), 1);
    zone->setFixedSize(240, 32);
    // Placed from the right edge: 1 for the border, 10 of margin, then the zone's own 240.
    zone->move(bar->width() - 1 - 10 - 240, 1 + 6);
    auto* zone_layout = new QHBoxLayout(zone);
    zone_layout->setContentsMargins(1, 1, 1, 1);
    // Without an operation to receive the paths the zone says so in its label and refuses drops,
    // so nothing dropped there is lost unnoticed.
    const bool available = static_cast<bool>(ops.add_dropped_paths);
    QLabel* label = make_label(zone, "label_media_drop",
                               lang_text(available ? "media_drop_label" : "media_drop_unavailable"),
                               "timeline_item_text");
    label->setAlignment(Qt::AlignCenter);
    zone_layout->addWidget(label);
    zone->setAccessibleName(label->text());   // the drop target is named by its text
    zone->setAcceptDrops(available);
    if (available) zone->on_drop = ops.add_dropped_paths;
    window_widgets.frame_media_drop = zone;
    window_widgets.label_media_drop = label;
}

// Builds the scrolling list that the media and timeline columns share. Two colours are involved:
// one for the view behind the rows and one for the widget that holds them.
scroll_list* build_scroll_list(box_frame* area, const char* canvas_name, const char* main_name,
                               const char* canvas_key, const char* main_key) {
    auto* content = new QWidget();
    content->setObjectName(QString::fromLatin1(main_name));
    content->setAutoFillBackground(true);
    // Rows grow the list at its foot, mostly out of view: only what a resize uncovers is
    // painted, not the whole view again at each turn of a growing list.
    content->setAttribute(Qt::WA_StaticContents);
    QPalette content_palette = content->palette();
    content_palette.setColor(QPalette::Window, theme_qcolor(main_key));
    content->setPalette(content_palette);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Takes up the spare height, so that rows inserted before it stay together at the top of a
    // short list instead of spreading out.
    layout->addStretch(1);

    auto* list = new scroll_list(content, area);
    list->setObjectName(QString::fromLatin1(canvas_name));
    // Fills the area inside its 1-pixel border on all four sides.
    list->setGeometry(1, 1, area->width() - 2, area->height() - 2);
    QPalette viewport_palette = list->viewport()->palette();
    viewport_palette.setColor(QPalette::Window, theme_qcolor(canvas_key));
    list->viewport()->setPalette(viewport_palette);
    list->viewport()->setAutoFillBackground(true);
    // Bound on both the view and the content, since the pointer can be over either one: the
    // content while it covers the view, the view itself elsewhere.
    bind_mousewheel_scroll(list->viewport(), list);
    bind_mousewheel_scroll(content, list);
    return list;
}

void build_control_bar(box_frame* bar) {
    const auto& ops = ui_operations;
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(1 + 8, 1 + 6, 1 + 8, 1 + 8);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    QLabel* title = make_label(bar, "label_control_panel_title", lang_text("control_panel_title"), "timeline_item_text");
    title->setIndent(2);
    // The title spans the three columns, so its length does not decide the width of one of them.
    grid->addWidget(title, 0, 0, 1, 3, Qt::AlignLeft);
    struct entry {
        int row, column;
        const char* name;
        const char* key;
        // A reference is enough: it points into `ui_operations` and is used within this function,
        // and `make_button` takes its own copy.
        const std::function<void()>& operation;
    };
    const entry entries[] = {
        {1, 0, "button_control_loop_start", "control_loop_start", ops.add_control_loop_start},
        {1, 1, "button_control_loop_end", "control_loop_end", ops.add_control_loop_end},
        {1, 2, "button_control_wait_seconds", "control_wait_seconds", ops.add_control_wait_seconds},
        {2, 0, "button_control_wait_click", "control_wait_click", ops.add_control_wait_click},
        {2, 1, "button_control_jump_button", "control_jump_button", ops.add_control_jump_button},
    };
    for (const entry& e : entries)
        grid->addWidget(make_grid_button(bar, e.name, lang_text(e.key), e.operation), e.row, e.column);
    // Equal stretch gives three columns of one width. Five buttons fill two rows of three, so the
    // last cell stays empty.
    for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 1);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
}

void build_media_column(QWidget* root) {
    box_frame* column = make_region(root, "frame_media", "media_frame_bg", "section_border", 2,
                                    QRect(12, 12, sd::frame_media_width, TOP_ROW_HEIGHT));
    // The column's border of 2 pixels on the left and right is taken off; the three frames below
    // share this width.
    const int inner_width = sd::frame_media_width - 4;
    box_frame* tools = make_region(column, "frame_media_tools", "media_tools_bg", "inner_border", 1,
                                   QRect(2, 2, inner_width, sd::frame_media_tools_height));
    build_media_tools(tools);
    // The list gets what the tools and the control bar leave of the media height, so raising
    // either of those shortens the list and moves nothing below it.
    const int list_height = sd::frame_media_height - sd::frame_media_tools_height - sd::frame_media_control_height;
    box_frame* content = make_region(column, "frame_media_content", "media_content_bg", "inner_border", 1,
                                     QRect(2, 2 + sd::frame_media_tools_height, inner_width, list_height));
    scroll_list* list = build_scroll_list(content, "frame_media_content_canvas", "frame_media_content_main",
                                          "media_content_bg", "media_content_inner_bg");
    // Kept for the code that fills the list: the scrolling view, and the widget inside it that
    // holds the rows.
    window_widgets.frame_media_content_canvas = list;
    window_widgets.frame_media_content_main = list->widget();
    // Starts 8 pixels under the list. This gap is not part of frame_media_height, which is why the
    // row height above counts it separately.
    box_frame* control = make_region(
        column, "frame_media_control", "media_tools_bg", "inner_border", 1,
        QRect(2, 2 + sd::frame_media_tools_height + list_height + 8, inner_width, sd::frame_media_control_height));
    build_control_bar(control);
}

// ---- timeline column ----

void build_timeline_tools(box_frame* bar) {
    const auto& ops = ui_operations;
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(1 + 10, 1 + 8, 1 + 10, 1 + 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    struct entry {
        int row, column;
        const char* name;
        // Text and operation are held by value here, unlike in the control bar: several are made
        // on the spot from a lookup or a lambda and have no lasting object to refer to.
        std::string text;
        std::function<void()> operation;
    };
    // The transport texts are looked up with defaults: a catalogue file may leave them out.
    const entry entries[] = {
        {0, 0, "button_timeline_first", lang_get("timeline_tool_first", "|<"), ops.move_timeline_to_first},
        {0, 1, "button_timeline_previous", lang_get("timeline_tool_previous", "<"), ops.move_timeline_previous},
        {0, 2, "button_timeline_play", lang_get("timeline_tool_play", "Play"), [] { play_timeline(); }},
        {0, 3, "button_timeline_pause", lang_get("timeline_tool_pause", "一時停止"), [] { pause_timeline_playback(); }},
        {0, 4, "button_timeline_stop", lang_get("timeline_tool_stop", "Stop"), [] { stop_timeline_and_reset(); }},
        {0, 5, "button_timeline_next", lang_get("timeline_tool_next", ">"), ops.move_timeline_next},
        {1, 4, "button_timeline_jump", lang_text("timeline_tool_jump"), ops.jump_to_timeline_time},
        {1, 5, "button_timeline_view", lang_text("timeline_view_overview_button"),
         [] { ui::toggle_timeline_view_mode(); }},
    };
    // Two buttons are picked out by their cell: row 0, column 3 is the pause button and row 1,
    // column 5 the view button. Moving either in the table means changing the tests below too.
    for (const entry& e : entries) {
        QPushButton* button = make_grid_button(bar, e.name, e.text, e.operation);
        // Lets the buttons fill the height of their row, where `make_grid_button` alone would
        // leave them at their preferred height.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        grid->addWidget(button, e.row, e.column);
        if (e.column == 3 && e.row == 0) window_widgets.button_timeline_pause = button;
        if (e.column == 5 && e.row == 1) {
            window_widgets.button_timeline_view = button;
            // Follows later changes of the view mode, whoever makes them; the call below sets the
            // text for the mode in force now.
            if (ui_state.timeline_view_mode) ui_state.timeline_view_mode->add_observer(ui::apply_timeline_view_mode);
            // Comes after the pointer is stored, because the refresh is not handed a button and
            // has to find it in the record.
            ui::refresh_timeline_view_button();
        }
    }
    // The stretch covers all six columns although the second row uses just the last two, so its
    // buttons line up with the ones above.
    for (int column = 0; column < 6; ++column) grid->setColumnStretch(column, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
}

void build_timeline_footer(box_frame* footer) {
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(1 + 10, 1 + 8, 1 + 10, 1 + 8);
    layout->setSpacing(0);
    QLabel* status = make_label(footer, "label_timeline_status", lang_text("timeline_status_empty"), "timeline_item_text");
    // The status takes the space that is left, whatever its text: a long message is cut and cannot
    // push the level meter out of the footer.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status, 1);
    window_widgets.label_timeline_status = status;
    layout->addSpacing(8);
    layout->addWidget(make_label(footer, "label_timeline_level", lang_text("timeline_level_label"), "timeline_item_text"));
    layout->addSpacing(6);
    auto* meter = new level_meter(120, 16, footer);
    meter->setObjectName(QStringLiteral("canvas_timeline_audio_meter"));
    layout->addWidget(meter, 0, Qt::AlignVCenter);
    window_widgets.canvas_timeline_audio_meter = meter;
}

void build_timeline_column(QWidget* root) {
    // Left margin of 12, the media column, then a gap of 12 written as two halves of 6, one for
    // each neighbour.
    const int x = 12 + sd::frame_media_width + 6 + 6;
    box_frame* column = make_region(root, "frame_timeline", "timeline_frame_bg", "section_border", 2,
                                    QRect(x, 12, sd::frame_timeline_width, TOP_ROW_HEIGHT));
    const int inner_width = sd::frame_timeline_width - 4;
    box_frame* tools = make_region(column, "frame_timeline_tools", "timeline_tools_bg", "inner_border", 1,
                                   QRect(2, 2, inner_width, sd::frame_timeline_tools_height));
    build_timeline_tools(tools);
    // What remains between tools and footer inside the two 2-pixel borders. Unlike in the media
    // column there is no gap here: the list ends where the footer begins.
    const int list_height = TOP_ROW_HEIGHT - 4 - sd::frame_timeline_tools_height - sd::frame_timeline_footer_height;
    box_frame* content = make_region(column, "frame_timeline_content", "timeline_content_bg", "inner_border", 1,
                                     QRect(2, 2 + sd::frame_timeline_tools_height, inner_width, list_height));
    scroll_list* list = build_scroll_list(content, "frame_timeline_canvas", "frame_timeline_main",
                                          "timeline_content_bg", "timeline_inner_bg");
    window_widgets.frame_timeline_canvas = list;
    // Taking the focus there leaves Space and Enter without effect on the show.
    set_neutral_focus_place(list);
    window_widgets.frame_timeline_main = list->widget();
    // Placed from the bottom edge. That is the same line as the end of the list: 2 + tools + (row
    // height - 4 - tools - footer) = row height - 2 - footer.
    box_frame* footer = make_region(column, "frame_timeline_footer", "timeline_tools_bg", "inner_border", 1,
                                    QRect(2, TOP_ROW_HEIGHT - 2 - sd::frame_timeline_footer_height, inner_width,
                                          sd::frame_timeline_footer_height));
    build_timeline_footer(footer);
}

// ---- instant-play column ----

void build_pon_column(QWidget* root) {
    const auto& ops = ui_operations;
    // The timeline column's left edge plus its width and another gap of 12.
    const int x = 12 + sd::frame_media_width + 6 + 6 + sd::frame_timeline_width + 6 + 6;
    box_frame* column = make_region(root, "frame_pon", "pon_frame_bg", "section_border", 2,
                                    QRect(x, 12, sd::frame_pon_width, TOP_ROW_HEIGHT));
    const int inner_width = sd::frame_pon_width - 4;
    box_frame* tools = make_region(column, "frame_pon_tools", "pon_tools_bg", "inner_border", 1,
                                   QRect(2, 2, inner_width, 50));
    QLabel* title = make_label(tools, "label_pon_title", lang_text("pon_title"), "timeline_item_text");
    title->adjustSize();
    title->move(1 + 10, 1 + 10);
    QPushButton* lock = make_button(tools, "button_pon_lock", lang_text("pon_lock"), ops.toggle_pon_lock);
    QPushButton* stop = make_button(tools, "button_pon_stop", lang_text("pon_stop"), ops.stop_pon_audio);
    // Both buttons get the width worked out for eight characters, so they match whatever their
    // texts are.
    const int button_width = char_width(lock, 8);
    const int button_height = lock->sizeHint().height();
    const int button_y = (tools->height() - button_height) / 2;
    // Laid out from the right: the lock button sits 10 pixels inside the border, and the stop
    // button ends 6 pixels to its left.
    lock->setGeometry(tools->width() - 1 - 10 - button_width, button_y, button_width, button_height);
    stop->setGeometry(lock->x() - 6 - button_width, button_y, button_width, button_height);
    window_widgets.button_pon_lock = lock;

    // Leaves 10 pixels free at the left, right and bottom inside the column's border. The top
    // joins the 50-pixel tool bar directly.
    box_frame* grid_area = make_region(column, "frame_pon_main", "pon_content_bg", "inner_border", 1,
                                       QRect(2 + 10, 2 + 50, inner_width - 20, TOP_ROW_HEIGHT - 4 - 50 - 10));
    auto* grid = new QGridLayout(grid_area);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(0);
    // The buttons are appended below, so old entries have to go first or slot 1 would no longer be
    // the first entry.
    window_widgets.pon_button_widgets.clear();
    // Slots count from 1, as shown on the buttons, while the entry in `pon_button_widgets` is slot
    // - 1. The order of the loop is what keeps the two in step.
    for (int slot = 1; slot <= 12; ++slot) {
        auto* cell = new box_frame(grid_area);
        cell->setObjectName(QStringLiteral("frame_pon_cell_%1").arg(slot));
        cell->set_colors(theme_qcolor("pon_cell_bg"), QColor(), 0);
        cell->setMinimumSize(sd::frame_pon_button_width, sd::frame_pon_button_height);
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(12, 12, 12, 12);
        std::function<void()> press;
        // Binds the slot by value, since the loop variable is gone by the time of a click. With no
        // trigger operation `press` stays empty and the button is disabled.
        if (ops.trigger_pon_button) press = [operation = ops.trigger_pon_button, slot] { operation(slot); };
        QPushButton* button =
            make_button(cell, nullptr, std::to_string(slot), press);
        button->setObjectName(QStringLiteral("button_pon_%1").arg(slot));
        // Makes the cell decide the button's size in both directions, so a long clip name cannot
        // stretch its row or column.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        cell_layout->addWidget(button);
        // Three in a row from the top left: slot 5 gives row 4 / 3 = 1 and column 4 % 3 = 1, slot
        // 12 gives row 3 and column 2.
        grid->addWidget(cell, (slot - 1) / 3, (slot - 1) % 3);
        window_widgets.pon_button_widgets.emplace_back(button);
    }
    for (int row = 0; row < 4; ++row) grid->setRowStretch(row, 1);
    for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 1);
}

// ---- footer under the media column ----

// A stray wheel turn or key must never throw the master volume far during a show: the
// slider lets the wheel pass on to whatever lies under it, and of the keys it takes only
// the arrows (one percent a step); Home, End, Page Up and Page Down would jump to 0 %,
// 200 % or by tens at once.
class master_volume_slider_guard : public QObject {
public:
    using QObject::QObject;

protected:
    // Sees the slider's events before the slider does. Returning true keeps an event from it;
    // anything not named here goes on as usual, the arrow keys among them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            // Both steps are needed: true keeps the slider still, and the ignored mark makes the
            // toolkit offer the wheel to the parent widgets.
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // Swallowed without being ignored, so unlike the wheel these keys do not travel on
                // to the parents.
                return true;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Offers the master volume twice, as a number to type and as a slider. Both start at 100 and get
// their real value from the refresh at the end of `open_main_window`.
void build_master_volume_box(box_frame* box) {
    const auto& ops = ui_operations;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(1 + 10, 1 + 8, 1 + 10, 1 + 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    grid->addWidget(make_label(box, "label_master_volume", lang_text("master_volume_label"), "timeline_item_text"), 0, 0,
                    Qt::AlignLeft);
    QLabel* value = make_label(box, "label_master_volume_value", format_text(lang_text("master_volume_value"), 100),
                               "timeline_item_subtext");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for about five characters, so the column does not jump between a short and a long
    // percentage.
    value->setMinimumWidth(value->fontMetrics().averageCharWidth() * 5);
    grid->addWidget(value, 0, 1);
    window_widgets.label_master_volume_value = value;

    auto* entry = new QLineEdit(box);
    entry->setObjectName(QStringLiteral("entry_master_volume"));
    entry->setText(QStringLiteral("100"));
    entry->setAccessibleName(qstr(lang_text("master_volume_label")));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 6 + 12);
    grid->addWidget(entry, 1, 0);
    grid->addWidget(make_label(box, "label_master_volume_percent", "%", "timeline_item_subtext"), 1, 1, Qt::AlignLeft);
    // One action for the Enter key and the button. It stays empty without an operation, which then
    // disables the entry and the button together.
    std::function<void()> apply;
    if (ops.apply_master_volume_from_entry) {
        // The action is also held by the button, so it watches the entry through a guarded pointer
        // instead of relying on it being there.
        QPointer<QLineEdit> guard(entry);
        apply = [operation = ops.apply_master_volume_from_entry, guard] {
            // Reads the text at the moment of applying and passes it on as typed, without checking
            // it here.
            if (guard) operation(to_std(guard->text()));
        };
        QObject::connect(entry, &QLineEdit::returnPressed, entry, apply);
    }
    entry->setEnabled(static_cast<bool>(apply));
    grid->addWidget(make_button(box, "button_master_volume_apply", lang_get("master_volume_apply_button", "適用"), apply), 1, 2);
    window_widgets.entry_master_volume = entry;

    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("scale_master_volume"));
    slider->setRange(0, 200);
    // Set before `valueChanged` is connected below, so this starting value is not taken for a
    // change by the operator.
    slider->setValue(100);
    slider->setAccessibleName(qstr(lang_text("master_volume_label")));
    slider->setEnabled(static_cast<bool>(ops.on_master_volume_scale_change));
    slider->setSingleStep(1);
    // The slider is the filter's parent and deletes it, so nobody else has to keep it.
    slider->installEventFilter(new master_volume_slider_guard(slider));
    if (ops.on_master_volume_scale_change) {
        QObject::connect(slider, &QSlider::valueChanged, slider,
                         [operation = ops.on_master_volume_scale_change](int value) { operation(value); });
    }
    grid->addWidget(slider, 2, 0, 1, 3);
    window_widgets.scale_master_volume = slider;
    grid->setColumnStretch(0, 1);
    // Minimum widths for the value and button columns; the first column alone stretches and takes
    // up the rest.
    grid->setColumnMinimumWidth(1, 70);
    grid->setColumnMinimumWidth(2, 72);
}

// Builds the panel where a waiting position request can be answered inside the window. The entry
// and `timeline_target_value` mirror each other, and what the panel shows at a given moment is
// left to `refresh_timeline_target_panel`.
void build_position_panel(box_frame* panel) {
    const auto& ops = ui_operations;
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(1 + 10, 1 + 6, 1 + 10, 1 + 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    QLabel* title = make_label(panel, "label_timeline_target_title", lang_text("timeline_target_panel_title"),
                               "timeline_item_text");
    title->setFont(make_font(10, true));
    grid->addWidget(title, 0, 0, Qt::AlignLeft);
    window_widgets.label_timeline_target_title = title;
    auto* modes = new QHBoxLayout();
    modes->setSpacing(6);
    modes->addWidget(make_label(panel, "label_timeline_target_mode", lang_text("timeline_target_mode_label"),
                                "timeline_item_text"));
    // Makes one of the two mode buttons. Both get the panel as parent, which is what makes them
    // exclude each other.
    auto make_radio = [&](const char* name, const char* key, target_input_mode mode) {
        auto* radio = new QRadioButton(panel);
        radio->setObjectName(QString::fromLatin1(name));
        set_widget_text(radio, lang_text(key));
        set_text_color(radio, theme_qcolor("timeline_item_text"));
        radio->setAutoExclusive(true);
        radio->setEnabled(static_cast<bool>(ops.set_timeline_target_input_mode));
        // Toggled, not clicked: the mode follows the button however it was checked
        // (mouse, arrow keys, an assistive tool). The panel's own refresh blocks signals.
        if (ops.set_timeline_target_input_mode) {
            QObject::connect(radio, &QRadioButton::toggled, radio,
                             [operation = ops.set_timeline_target_input_mode, mode](bool on) {
                                 // A change of mode toggles both buttons, one off and one on;
                                 // acting on the second alone sets the mode once.
                                 if (on) operation(mode);
                             });
        }
        modes->addWidget(radio);
        return radio;
    };
    window_widgets.radio_timeline_target_dialog =
        make_radio("radio_timeline_target_mode_dialog", "timeline_target_mode_dialog", target_input_mode::dialog);
    window_widgets.radio_timeline_target_inline =
        make_radio("radio_timeline_target_mode_inline", "timeline_target_mode_inline", target_input_mode::in_window);
    grid->addLayout(modes, 0, 1, 1, 3, Qt::AlignRight);

    QLabel* prompt = make_label(panel, "label_timeline_target_prompt", "", "timeline_item_subtext");
    prompt->setWordWrap(true);
    // Keeps a long prompt wrapping inside the panel, which shares the footer's width with the
    // volume box.
    prompt->setMaximumWidth(sd::frame_media_width - 320);
    grid->addWidget(prompt, 1, 0, 1, 4);
    window_widgets.label_timeline_target_prompt = prompt;

    auto* entry = new QLineEdit(panel);
    entry->setObjectName(QStringLiteral("entry_timeline_target_value"));
    entry->setAccessibleName(qstr(lang_text("timeline_target_panel_title")));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 18 + 12);
    // Sent for typing but not for `setText`, so a value that the observer below puts into the
    // entry does not come back here.
    QObject::connect(entry, &QLineEdit::textEdited, entry, [](const QString& text) {
        if (ui_state.timeline_target_value) ui_state.timeline_target_value->set(to_std(text));
    });
    if (ops.submit_inline_timeline_target_request)
        QObject::connect(entry, &QLineEdit::returnPressed, entry, ops.submit_inline_timeline_target_request);
    grid->addWidget(entry, 2, 0, 1, 2);
    window_widgets.entry_timeline_target_value = entry;
    // Enter in the entry and this button run the same operation. The text given here is the idle
    // one.
    QPushButton* apply = make_button(panel, "button_timeline_target_apply", lang_text("timeline_target_panel_waiting"),
                                     ops.submit_inline_timeline_target_request);
    grid->addWidget(apply, 2, 2);
    window_widgets.button_timeline_target_apply = apply;
    QPushButton* cancel = make_button(panel, "button_timeline_target_cancel", lang_text("timeline_insert_cancel"),
                                      ops.clear_timeline_target_request);
    grid->addWidget(cancel, 2, 3);
    window_widgets.button_timeline_target_cancel = cancel;
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);

    if (ui_state.timeline_target_input_mode) {
        ui_state.timeline_target_input_mode->add_observer([] { ui::refresh_timeline_target_panel(); });
    }
    if (ui_state.timeline_target_value) {
        // Guards the entry for the observer, which is held by the variable and may be called after
        // the panel is gone.
        QPointer<QLineEdit> guard(entry);
        ui_state.timeline_target_value->add_observer([guard] {
            if (!guard || !ui_state.timeline_target_value) return;
            const QString value = qstr(ui_state.timeline_target_value->get());
            // Skips an equal text because `setText` puts the cursor at the end: while the operator
            // types in the middle, the variable already matches the entry and the cursor stays
            // put.
            if (guard->text() != value) guard->setText(value);
        });
    }
    // Runs last, when the panel's widgets are all in the record, and brings them to the state of
    // the current request and mode.
    ui::refresh_timeline_target_panel();
}

void build_media_footer(QWidget* root) {
    // Lies 12 pixels under the first row of regions, level with the detail panel, which uses the
    // same top and height.
    box_frame* footer = make_region(root, "frame_media_footer", "timeline_tools_bg", "section_border", 2,
                                    QRect(12, 12 + TOP_ROW_HEIGHT + 12, sd::frame_media_width,
                                          sd::frame_timeline_detail_height));
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(2 + 10, 2 + 6, 2 + 10, 2 + 4);
    layout->setSpacing(10);
    auto* volume = new box_frame(footer);
    volume->setObjectName(QStringLiteral("frame_master_volume"));
    volume->set_colors(theme_qcolor("timeline_tools_bg"), theme_qcolor("inner_border"), 1);
    build_master_volume_box(volume);
    // The volume box keeps the width it needs; the position panel has the stretch and takes the
    // rest.
    layout->addWidget(volume, 0);
    auto* panel = new box_frame(footer);
    panel->setObjectName(QStringLiteral("frame_timeline_target_panel"));
    panel->set_colors(theme_qcolor("timeline_tools_bg"), theme_qcolor("inner_border"), 1);
    build_position_panel(panel);
    layout->addWidget(panel, 1);
}

// ---- detail panel ----

void build_detail_panel(QWidget* root) {
    const auto& ops = ui_operations;
    const int width = sd::frame_timeline_width + sd::frame_pon_width + 6;
    box_frame* panel = make_region(root, "frame_timeline_detail", "timeline_tools_bg", "section_border", 2,
                                   QRect(12 + sd::frame_media_width + 6 + 6, 12 + TOP_ROW_HEIGHT + 12, width,
                                         sd::frame_timeline_detail_height));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2 + 10, 2 + 6, 2 + 10, 2 + 6);
    layout->setSpacing(0);
    QLabel* title = make_label(panel, "label_timeline_detail_title",
                               lang_get("timeline_detail_empty", "クリップを選択してください"), "timeline_item_text");
    title->setFont(make_font(10, true));
    layout->addWidget(title);
    layout->addSpacing(1);
    QLabel* sub = make_label(panel, "label_timeline_detail_sub", "", "timeline_item_subtext");
    sub->setWordWrap(true);
    // One line of height is kept even while the text is empty, so the line below does not move up
    // when nothing is selected.
    sub->setMinimumHeight(sub->fontMetrics().height());
    layout->addWidget(sub);
    layout->addSpacing(1);
    QLabel* meta = make_label(panel, "label_timeline_detail_meta", "", "timeline_item_text");
    meta->setWordWrap(true);
    meta->setMinimumHeight(meta->fontMetrics().height());
    layout->addWidget(meta);
    layout->addSpacing(4);
    // Takes the spare height between the texts and the buttons, which therefore stay at the bottom
    // of the panel.
    layout->addStretch(1);
    window_widgets.label_timeline_detail_title = title;
    window_widgets.label_timeline_detail_sub = sub;
    window_widgets.label_timeline_detail_meta = meta;

    auto* buttons = new QGridLayout();
    buttons->setHorizontalSpacing(8);
    struct entry {
        const char* name;
        std::string text;
        const std::function<void()>& operation;
        // Where the finished button is stored. A new button needs its own entry in
        // `window_widgets` for the refresh to reach it.
        QPointer<QPushButton>* slot;
    };
    const entry entries[] = {
        {"button_timeline_detail_duplicate", lang_get("timeline_duplicate_button", "複製"),
         ops.duplicate_selected_timeline_item, &window_widgets.button_timeline_detail_duplicate},
        {"button_timeline_detail_fade_in", lang_text("timeline_fade_in_button"), ops.set_selected_clip_fade_in,
         &window_widgets.button_timeline_detail_fade_in},
        {"button_timeline_detail_fade_out", lang_text("timeline_fade_out_button"), ops.set_selected_clip_fade_out,
         &window_widgets.button_timeline_detail_fade_out},
        {"button_timeline_detail_fade_clear", lang_text("timeline_fade_clear_button"), ops.clear_selected_clip_fades,
         &window_widgets.button_timeline_detail_fade_clear},
        {"button_timeline_detail_effect", lang_text("timeline_effect_button"), ops.set_selected_clip_effect,
         &window_widgets.button_timeline_detail_effect},
        {"button_timeline_detail_relink", lang_get("missing_media_relink_button", "差し替え"),
         ops.relink_selected_timeline_item, &window_widgets.button_timeline_detail_relink},
        {"button_timeline_device", lang_get("timeline_device_button", "出力デバイス"), ops.set_audio_device_number,
         &window_widgets.button_timeline_device},
        {"button_timeline_lock", lang_get("timeline_tool_lock", "ロック"), ops.toggle_timeline_locked,
         &window_widgets.button_timeline_lock},
    };
    int column = 0;
    // The table order is the order on screen: each button gets the next column, and equal stretch
    // makes them equally wide.
    for (const entry& e : entries) {
        QPushButton* button = make_grid_button(panel, e.name, e.text, e.operation);
        buttons->addWidget(button, 0, column);
        buttons->setColumnStretch(column, 1);
        *e.slot = button;
        ++column;
    }
    layout->addLayout(buttons);
}

// An "icon.ico" in the settings folder replaces the program's own icon (the picture that
// the menu entry of an installed copy shows too).
void set_window_icon(main_window* window) {
    const QString path = qstr(ICON_FILE_PATH);
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QIcon icon(path);
        // A file that is there but cannot be read as a picture gives an icon without sizes; it is
        // passed over and the built-in one is used below.
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            window->setWindowIcon(icon);
            return;
        }
    }
    window->setWindowIcon(QIcon(QStringLiteral(":/marivell/marivell.png")));
}

qt_operator& get_qt_operator() {
    // Created at the first call and kept until the program ends, so the pointer given to
    // `set_operator` does not end with a window.
    static qt_operator instance;
    return instance;
}

}  // namespace

main_window::main_window(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("root"));
}

QWidget* main_window::root_frame() const {
    // The central widget, or kept aside while the run view shows.
    auto* area = findChild<QScrollArea*>(QStringLiteral("root_scroll_area"), Qt::FindDirectChildrenOnly);
    // The scroll area knows its content wherever it is placed itself, so this works in either
    // view. Before `create_main_window` has set it up the answer is null.
    return area ? area->widget() : nullptr;
}

main_window::~main_window() {
    // Clears the shared state only if it is this window's, or nobody's. An old window that is
    // deleted after a new one was created must not wipe the new one's record.
    if (window_widgets.root == this || !window_widgets.root) {
        // Runs while the child widgets still exist, since the base class deletes them afterwards.
        // With the hooks removed and the records empty, nothing is left pointing at them.
        ui::remove_view_hooks();
        timeline_item_widgets.clear();
        window_widgets = window_widgets_record{};
    }
}

void main_window::closeEvent(QCloseEvent* event) {
    // The window manager's close, the Exit command and a close while a dialog is open all
    // take the one path that asks about unsaved changes.
    if (request_close_app()) {
        event->accept();
    } else {
        // The close was turned down, so the window stays open.
        event->ignore();
    }
}

// Makes the empty window: scroll area, root widget, icon, operator and the two hooks needed before
// the regions exist. `build_main_window` must follow to fill it.
main_window* create_main_window() {
    apply_theme_styling();
    auto* window = new main_window();
    // Drops what an earlier window left behind before the new one is entered as root.
    window_widgets = window_widgets_record{};
    window_widgets.root = window;
    install_stage_focus_rules();
    window->menuBar();   // the menu bar sits above the 1840 x 980 client area
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, theme_qcolor("root_bg"));
    window->setPalette(palette);
    // The fixed layout sits at the top-left corner of a scroll area, so the window may be
    // made smaller than the layout (small screens) and every part stays reachable, while a
    // larger window only adds background at the right and bottom.
    auto* area = new key_quiet_scroll_area(window);
    area->setObjectName(QStringLiteral("root_scroll_area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    // The root keeps its own size; otherwise the scroll area would stretch it with the window and
    // the regions' fixed places would no longer match it.
    area->setWidgetResizable(false);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->viewport()->setPalette(palette);
    area->viewport()->setAutoFillBackground(true);
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("root_frame"));
    root->setAutoFillBackground(true);
    root->setPalette(palette);
    root->setFixedSize(sd::root_width, sd::root_height);
    // The root takes the focus that a window gives on activation (which would otherwise go
    // to its first button, so that Space would fire it) and clicks on the background.
    root->setFocusPolicy(Qt::ClickFocus);
    // The scroll area owns the root from here on, as the window owns the scroll area after the
    // next call.
    area->setWidget(root);
    window->setCentralWidget(area);
    root->setFocus(Qt::OtherFocusReason);
    set_window_icon(window);
    set_operator(&get_qt_operator());
    view_hooks.set_window_title = [](const std::string& title) {
        // Looked up at each call instead of captured, so a title change after the window has gone
        // does nothing.
        QMainWindow* root_window = window_widgets.root;
        if (!root_window) return;
        // "[*]" is the toolkit's placeholder for the modified marker; doubled, it shows as is.
        QString text = qstr(title);
        text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
        root_window->setWindowTitle(text);
    };
    view_hooks.quit_event_loop = [] {
        // Deleted later, not at once: the request can come from one of the window's own handlers,
        // which still has to return.
        if (QMainWindow* root_window = window_widgets.root) root_window->deleteLater();
        QCoreApplication::exit(0);
    };
    // After the hook above is in place, or the first title would not reach the window.
    update_window_title();
    return window;
}

// Fills the window made by `create_main_window`. The bound variables should exist by now, because
// the builders attach to those they find and skip the others.
void build_main_window(main_window* window) {
    // Has to come first: the builders copy the operations, and one still empty at that moment
    // would leave its control disabled for good.
    install_ui_operations();
    QWidget* root = window->root_frame();
    build_menu_bar(window);
    build_media_column(root);
    build_timeline_column(root);
    build_pon_column(root);
    build_media_footer(root);
    build_detail_panel(root);
    // Found by its object name, so the menu bar must be built before this and the name there must
    // stay the same.
    ui::install_show_mode(window, window->findChild<QAction*>(QStringLiteral("show_mode_menu")));
    ui::install_run_view(window);
    // The central area keeps 1840 x 980 below the menu bar; the regions stay anchored
    // at the top-left corner when the window grows.
    window->resize(sd::root_width, sd::root_height + window->menuBar()->sizeHint().height());
    ui::install_view_hooks();
    // Show mode kept on from the last run starts in the run view.
    ui::update_run_view();
}

namespace {

// Watches the window's widgets for their first paint, then hands `call` to the event loop
// (so it runs after the paint that is under way) and goes.
class first_paint_watch : public QObject {
public:
    // Filters the whole application's events, because the first paint may be that of a child
    // widget and not of the window itself. The window is the parent, so the watch goes with it if
    // it never fires.
    first_paint_watch(QWidget* window, std::function<void()> call) : QObject(window), window_(window), call_(std::move(call)) {
        QApplication::instance()->installEventFilter(this);
        // Never painted (no screen to show it on): the call is not lost.
        QTimer::singleShot(FALLBACK_MS, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == window_ || window_->isAncestorOf(static_cast<QWidget*>(watched))))
            QTimer::singleShot(0, this, [this] { run(); });
        // Watches without interfering: every event goes on to its receiver.
        return false;
    }

private:
    static constexpr int FALLBACK_MS = 3000;
    void run() {
        // Several paints can each queue a run before the first one happens, and the fallback timer
        // fires too; the first run empties `call_` and the others end here.
        if (!call_) return;
        QApplication::instance()->removeEventFilter(this);
        // Taken out of the object and run from a local, after the object is already marked for
        // deletion. The call may last long or open a dialog, and nothing of this object is used
        // after it starts.
        std::function<void()> call = std::move(call_);
        call_ = nullptr;
        deleteLater();
        call();
    }

    // Also the parent of this object, so the pointer stays valid for as long as the watch exists.
    QWidget* window_;
    std::function<void()> call_;
};

}  // namespace

// Nobody keeps the pointer: the watch deletes itself after the call, or goes with the window. The
// call runs at most once.
void run_after_first_paint(QWidget* window, std::function<void()> call) { new first_paint_watch(window, std::move(call)); }

main_window* open_main_window() {
    main_window* window = create_main_window();
    // Between the two steps on purpose: the builders look for these variables, and a check box or
    // entry built before them would stay unconnected.
    create_ui_bound_variables();
    build_main_window(window);
    // The builders put in placeholder texts and states; these calls replace them with the current
    // ones before the window is shown.
    ui::update_timeline_tools_state();
    ui::schedule_timeline_status_update();
    ui::refresh_pon_buttons();
    ui::refresh_timeline_detail();
    ui::refresh_master_volume_widgets();
    return window;
}

}  // namespace marivell
