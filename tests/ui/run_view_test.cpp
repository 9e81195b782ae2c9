// The run view of show mode: everything a show needs lies inside a laptop screen, uncut
// and as usable as in the editing layout; it keeps show mode's keys and gives no focus to a
// click; and with show mode off the editing layout is back as it was.
#include "playback/transport.h"
#include "timeline/timeline_edit.h"
#include "ui_fixture.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <map>

namespace marivell::test {
namespace {

// The controls of a show, by name.
const char* const SHOW_CONTROLS[] = {
    "button_timeline_first", "button_timeline_previous", "button_timeline_play", "button_timeline_pause",
    "button_timeline_stop",  "button_timeline_next",     "button_timeline_jump", "button_pon_1",
    "button_pon_2",          "button_pon_3",             "button_pon_4",         "button_pon_5",
    "button_pon_6",          "button_pon_7",             "button_pon_8",         "button_pon_9",
    "button_pon_10",         "button_pon_11",            "button_pon_12",        "button_pon_stop",
    "button_pon_lock",       "label_pon_title",          "label_timeline_status", "label_timeline_level",
    "canvas_timeline_audio_meter", "label_master_volume", "label_master_volume_value", "entry_master_volume",
    "label_master_volume_percent", "button_master_volume_apply", "scale_master_volume",
    "label_run_go",          "button_run_fade_out",      "canvas_run_audio_meter",
};

// Compares the two layouts by geometry taken in window coordinates. A test opens a window of a
// given size, fills the project and settles before it measures, since rows and layouts are
// finished by later events.
class run_view_test : public fake_player_fixture<window_fixture> {
protected:
    // The default QSize is invalid and leaves the window at its own size. A given size is set
    // before the window is shown.
    void open_shown_window(QSize size = QSize()) {
        open_window();
        if (size.isValid()) window->resize(size);
        window->show();
        window->activateWindow();
        settle();
    }

    // Lets the list finish its rows and the window lay itself out.
    static void settle() {
        // Deferred deletes go first, so that replaced rows are gone; then the new rows are built,
        // and the last pass handles the layout events they caused. Measuring earlier could catch a
        // half-built list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        process_events_until([] { return !ui::is_timeline_build_pending(); });
        QCoreApplication::processEvents();
    }

    // A show with a long pon name, a jump target, and more cues than the list shows.
    void fill_show() {
        const std::string bell = media("bell.wav", 8);
        const std::string long_name = media("long.wav", 30);
        std::vector<json> items;
        // Even indexes are clips and odd ones click waits, so odd ids are clips. The 40 items take
        // IDs 1 to 40, and the jump button below becomes ID 41.
        for (int i = 0; i < 40; ++i) items.push_back(i % 2 ? control_item("wait_click") : media_item(bell));
        json jump = control_item("jump_button");
        jump["button_id"] = 5;
        items.push_back(jump);
        set_timeline(std::move(items));
        {
            // The inner block gives the guard back before the refresh calls, so none of them
            // starts while this function holds it.
            std::lock_guard guard(project_guard());
            project.loaded_files = {bell, long_name};
            project.media_names[long_name] = "とても長い名前の効果音ファイルその一二三";   // 20 characters
            project.pon_buttons[0].path = long_name;
            project.pon_buttons[1].path = bell;
        }
        ui::refresh_loaded_files();
        ui::refresh_timeline();
        ui::refresh_pon_buttons();
        ui::update_timeline_tools_state();
    }

    // Maps to window coordinates, so widgets under different parents can be compared. The widget
    // must lie inside the window.
    QRect window_rect(const QWidget* widget) const { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

    // The part of `widget` that its ancestors and the window leave in sight.
    QRect shown_rect(const QWidget* widget) const {
        // Starts with the full rectangle and cuts it by each ancestor in turn. A button 100 wide
        // whose frame ends after 60 of it comes out 60 wide, so a result equal to window_rect
        // means nothing is cut off.
        QRect shown = window_rect(widget);
        for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
            shown &= window_rect(up);
        // The loop stops before the window itself, so the window's own edges are applied here.
        return shown & window->rect();
    }

    // Whether the whole text of a button or label is drawn inside it.
    static bool text_fits(QWidget* widget) {
        // Measures the text instead of looking at pixels: the widest line against the room's
        // width, and the line height times the number of lines against its height. A line of text
        // counts as one line even if a label would wrap it.
        const QFontMetrics metrics = widget->fontMetrics();
        const QString text = QString::fromStdString(text_of(widget));
        QRect room = widget->contentsRect();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // A button's border and padding belong to the style, so the style is asked for the
            // room left to the text. A label just uses its contents rectangle.
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        }
        const QStringList lines = text.split('\n');
        int widest = 0;
        for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
        // With a line height of 16, a pon button's number and name on two lines need 32 of height.
        return widest <= room.width() && metrics.height() * static_cast<int>(lines.size()) <= room.height();
    }

    // Kept by name so that the states from two layouts can be compared as whole maps.
    std::map<std::string, bool> enabled_states() const {
        std::map<std::string, bool> states;
        // Names of run view controls are in the list too, so those must already exist while the
        // editing layout is shown.
        for (const char* name : SHOW_CONTROLS) states[name] = find(name)->isEnabled();
        return states;
    }

    // These four look their widget up at each call, so a test that closes and reopens the window
    // does not hold a pointer into the old one.
    QScrollArea* editing_area() const { return find<QScrollArea>("root_scroll_area"); }
    QScrollArea* run_area() const { return find<QScrollArea>("run_view_scroll_area"); }
    scroll_list* timeline_list() const { return find<scroll_list>("frame_timeline_canvas"); }
    scroll_list* media_list() const { return find<scroll_list>("frame_media_content_canvas"); }
};

TEST_F(run_view_test, every_show_control_lies_uncut_inside_the_window_and_works_as_when_editing) {
    struct size_case {
        QSize window;
        bool fits_editing_layout;
    };
    // The sizes must grow from case to case, since each is compared with the one before. Only the
    // last has room for the editing layout without a horizontal scroll bar.
    const size_case cases[] = {{{1280, 720}, false}, {{1366, 768}, false}, {{1920, 1080}, true}};
    QSize smaller_pon_button;
    // 0 marks the first case, which has no smaller window to be compared with.
    int smaller_list_height = 0;
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.window.width());
        open_shown_window(c.window);
        fill_show();
        // Index 20 is ID 21, far enough down the list that the run view has to scroll to it.
        move_timeline_cursor(20);
        settle();
        // Taken with the same project and cursor as in the run view, so a difference can come only
        // from the switch.
        const std::map<std::string, bool> editing_states = enabled_states();
        ASSERT_EQ(window->centralWidget(), editing_area());
        EXPECT_EQ(editing_area()->horizontalScrollBar()->isVisible(), !c.fits_editing_layout);

        ui::set_show_mode(true);
        settle();
        // A run view that needs more room than the window has would push the window larger, and
        // the checks below would then measure the wrong size.
        ASSERT_EQ(window->size(), c.window);
        ASSERT_TRUE(ui::is_run_view_shown());
        EXPECT_EQ(window->centralWidget(), run_area());
        EXPECT_FALSE(run_area()->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(run_area()->verticalScrollBar()->isVisible());
        EXPECT_EQ(enabled_states(), editing_states);
        // The current cue is in the upper third of the list, in its overview.
        const int cue_top = timeline_item_widgets.at(21).item->mapTo(timeline_list()->viewport(), QPoint(0, 0)).y();
        EXPECT_GE(cue_top, 0);
        // A top edge of 0 or more means the row is not cut above; a third of the viewport is the
        // lowest place allowed.
        EXPECT_LE(cue_top, timeline_list()->viewport()->height() / 3);
        // A row has a status frame in the detail view and none in the overview.
        EXPECT_EQ(timeline_item_widgets.at(21).status_frame, nullptr);
        // The longest status line of a show.
        set_widget_text(find("label_timeline_status"), "ID: 1200 | 時間: 10:00:00 | 残り 00:10:00");
        // Each control is compared with those placed before it, so by the end every pair has been
        // checked once for overlap.
        std::vector<QRect> placed;
        for (const char* name : SHOW_CONTROLS) {
            SCOPED_TRACE(name);
            QWidget* control = find(name);
            ASSERT_TRUE(control->isVisible());
            EXPECT_EQ(shown_rect(control), window_rect(control));
            // The window's rectangle includes the menu bar, but the central widget's does not, so
            // this also catches a control lying under the menu.
            EXPECT_TRUE(window->centralWidget()->geometry().contains(window_rect(control)));
            if (qobject_cast<QPushButton*>(control) || qobject_cast<QLabel*>(control)) {
                EXPECT_TRUE(text_fits(control));
            }
            for (const QRect& other : placed) EXPECT_FALSE(other.intersects(window_rect(control)));
            placed.push_back(window_rect(control));
        }
        EXPECT_FALSE(find("button_timeline_view")->isVisible());
        // The transport keeps its order.
        for (auto [left, right] : {std::pair{"button_timeline_first", "button_timeline_previous"},
                                   {"button_timeline_previous", "button_timeline_play"},
                                   {"button_timeline_play", "button_timeline_pause"},
                                   {"button_timeline_pause", "button_timeline_stop"},
                                   {"button_timeline_stop", "button_timeline_next"}})
            EXPECT_LT(window_rect(find(left)).right(), window_rect(find(right)).left()) << left;
        // The name of 20 characters is cut after 13 and gets three dots; the button's number stays
        // on its own line.
        EXPECT_EQ(text_of(find("button_pon_1")), "1\nとても長い名前の効果音ファ...");

        // A larger window gives the list and the pon buttons more room.
        const QSize pon_button = find("button_pon_12")->size();
        const int list_height = timeline_list()->height();
        EXPECT_TRUE(timeline_list()->isVisible());
        EXPECT_TRUE(shown_rect(timeline_list()) == window_rect(timeline_list()));
        if (smaller_list_height > 0) {
            EXPECT_GT(pon_button.width(), smaller_pon_button.width());
            EXPECT_GT(pon_button.height(), smaller_pon_button.height());
            EXPECT_GT(list_height, smaller_list_height);
        }
        smaller_pon_button = pon_button;
        smaller_list_height = list_height;
        // The next size starts with a fresh window, so nothing of this run view's layout carries
        // over.
        close_window();
    }
}

// The view mode the list is in before the run view opens. The run view shows the overview in
// either case, so detail needs a switch there and back, and overview must simply stay.
struct restore_case {
    const char* name;
    list_view_mode view_mode;
};

TEST_F(run_view_test, show_mode_off_brings_back_the_editing_layout_as_it_was) {
    const restore_case cases[] = {{"detail", list_view_mode::detail}, {"overview", list_view_mode::overview}};
    for (const restore_case& c : cases) {
        SCOPED_TRACE(c.name);
        open_shown_window(QSize(1366, 768));
        fill_show();
        std::vector<std::string> library;
        // fill_show loads two files, which would give the media list little to scroll; thirty more
        // make its scroll position worth checking.
        for (int i = 0; i < 30; ++i) library.push_back(media("clip" + std::to_string(i) + ".wav", 10 + i));
        {
            std::lock_guard guard(project_guard());
            project.loaded_files = library;
        }
        ui::refresh_loaded_files();
        // The scroll bar's maximum is final only when the list has its rows, and the position
        // below is worked out from it.
        ASSERT_TRUE(process_events_until([] { return !ui::is_media_list_build_pending(); }));
        ui::set_timeline_view_mode(c.view_mode);
        select_timeline_clip(7);
        settle();
        // setValue is limited to the bar's range. The window is small enough for the editing
        // layout to scroll, and the checks for 300 and 120 at the end fail if these values could
        // not be reached.
        editing_area()->horizontalScrollBar()->setValue(300);
        editing_area()->verticalScrollBar()->setValue(120);
        // Half way down and a third of the way down are neither end, so a list that jumps to its
        // top or bottom is noticed.
        timeline_list()->verticalScrollBar()->setValue(timeline_list()->verticalScrollBar()->maximum() / 2);
        media_list()->verticalScrollBar()->setValue(media_list()->verticalScrollBar()->maximum() / 3);
        const int timeline_scroll = timeline_list()->verticalScrollBar()->value();
        const int media_scroll = media_list()->verticalScrollBar()->value();
        // Had a list not scrolled at all, finding 0 again later would prove nothing.
        ASSERT_GT(timeline_scroll, 0);
        ASSERT_GT(media_scroll, 0);
        struct shape {
            // The parent is part of the shape because controls shared with the run view must
            // return to the frame they came from, not just look the same.
            QWidget* parent;
            QRect geometry;
            QSize minimum, maximum;
            bool visible;
            // Compares the members one by one. The parent is compared as an address and not
            // followed.
            bool operator==(const shape&) const = default;
        };
        auto shape_of = [](QWidget* widget) {
            return shape{widget->parentWidget(), widget->geometry(), widget->minimumSize(), widget->maximumSize(),
                         widget->isVisible()};
        };
        // Every widget of the layout but the rows of the list, which it builds anew.
        std::vector<std::pair<QPointer<QWidget>, shape>> before;
        for (QWidget* widget : window->root_frame()->findChildren<QWidget*>()) {
            // Takes widgets that have a name or a layout and leaves out nameless ones without a
            // layout.
            if (!widget->objectName().isEmpty() || widget->layout())
                before.emplace_back(widget, shape_of(widget));
        }
        const std::string view_button_text = text_of(find("button_timeline_view"));

        ui::set_show_mode(true);
        settle();
        // The run view shows the overview, and the operator's choice stays where it is.
        EXPECT_EQ(ui::get_timeline_view_mode(), list_view_mode::overview);
        // What the list shows and what the operator chose are held apart. Writing the overview
        // into the choice would lose detail on the way back.
        EXPECT_EQ(ui_state.timeline_view_mode->get(), c.view_mode);
        EXPECT_EQ(timeline_item_widgets.at(1).status_frame, nullptr);
        EXPECT_FALSE(editing_area()->isVisible());

        ui::set_show_mode(false);
        // Both conditions are needed: the rows are built over several events, and the old scroll
        // position fits only once the list is long enough again.
        ASSERT_TRUE(process_events_until([&] {
            return !ui::is_timeline_build_pending() && timeline_list()->verticalScrollBar()->value() == timeline_scroll;
        })) << timeline_list()->verticalScrollBar()->value();
        settle();
        EXPECT_EQ(window->centralWidget(), editing_area());
        EXPECT_FALSE(run_area()->isVisible());
        for (const auto& [widget, was] : before) {
            if (!widget) continue;   // a row of the list
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(shape_of(widget) == was);
        }
        EXPECT_EQ(editing_area()->horizontalScrollBar()->value(), 300);
        EXPECT_EQ(editing_area()->verticalScrollBar()->value(), 120);
        EXPECT_EQ(media_list()->verticalScrollBar()->value(), media_scroll);
        EXPECT_EQ(ui::get_timeline_view_mode(), c.view_mode);
        EXPECT_EQ(text_of(find("button_timeline_view")), view_button_text);
        EXPECT_EQ(ui_state.selected_timeline_clip_id, 7);
        EXPECT_EQ(timeline_item_widgets.at(1).status_frame == nullptr, c.view_mode == list_view_mode::overview);
        // IDs 7 and 9 are both clips of the same file, so a different background comes from the
        // selection and not from the kind of row.
        EXPECT_NE(timeline_item_widgets.at(7).item->background(), timeline_item_widgets.at(9).item->background());
        // The window's focus rests on no control, and nothing of it went to the settings.
        EXPECT_EQ(qobject_cast<QAbstractButton*>(window->focusWidget()), nullptr);
        EXPECT_FALSE(load_app_settings().show_mode);
        // Closed so that the second view mode starts from a new window.
        close_window();
    }
}

TEST_F(run_view_test, keeps_the_keys_of_show_mode_and_no_click_takes_the_focus) {
    open_shown_window(QSize(1280, 720));
    set_timeline({control_item("wait_click"), control_item("wait_click"), control_item("wait_click")});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    settle();
    // Moves the cursor from index 0 to 1, which is ID 2.
    click(find("button_timeline_next"));
    click(find("button_pon_lock"));
    // A click on the bare frame must not take the focus either.
    click(find("frame_run_view"));
    // Qt lets Space press a button that has the focus, so a button left with it would swallow the
    // GO below.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(window->focusWidget()), nullptr);
    // The lock text shows that the click did its work even though it gave no focus.
    EXPECT_EQ(text_of(find("button_pon_lock")), "解除");
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(playback_state.current_index, 1);
    }

    press_key(Qt::Key_Space);   // GO from the cue the click moved to
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click && playback_state.waiting_clip_id == 2;
    }));
    // Escape is checked without waiting: the click wait has to be over when the key returns.
    press_key(Qt::Key_Escape);
    EXPECT_FALSE(is_timeline_active());
}

TEST_F(run_view_test, a_show_mode_kept_on_starts_in_the_run_view) {
    // Starts the program's parts by hand because show_mode must be on in the settings before
    // open_main_window builds the window.
    init_app_paths(folder.path());
    select_language(build_builtin_catalogue(), "ja");
    reset_project_record();
    app_settings = DEFAULT_APP_SETTINGS;
    app_settings.show_mode = true;
    THEME = select_theme();
    // Kept in the fixture's member, since find and the rectangle helpers work on it.
    window = open_main_window();
    window->resize(1366, 768);
    window->show();
    settle();
    EXPECT_TRUE(ui::is_run_view_shown());
    EXPECT_EQ(window->centralWidget(), run_area());
    EXPECT_TRUE(find("button_pon_12")->isVisible());
    EXPECT_EQ(shown_rect(find("button_pon_12")), window_rect(find("button_pon_12")));

    ui::set_show_mode(false);
    // The menu bar's height is added so that 980 is left below it; the fixed rectangles that
    // follow hold for this size.
    window->resize(1840, 980 + window->menuBar()->height());
    settle();
    // The editing layout is seen here for the first time, after the run view had the controls from
    // the start. It must still come out at its own measures.
    EXPECT_EQ(client_rect(find("frame_pon")), QRect(1336, 12, 450, 812));
    // The width is 450 less 12 on each side, which gives 426. The height comes to 748, so the
    // frame ends at 812, again 12 above the pon frame's end at 824.
    EXPECT_EQ(client_rect(find("frame_pon_main")), QRect(1348, 64, 426, 812 - 4 - 50 - 10));
    // The top is at 780 and the height 42, so the footer ends at 822, 2 above the common lower
    // edge at 824.
    EXPECT_EQ(client_rect(find("frame_timeline_footer")), QRect(826, 12 + 812 - 2 - 42, 496, 42));
    EXPECT_TRUE(find("button_timeline_view")->isVisible());

    // And on again: the pon bank's stop and lock sit at the right of its bar as the first time.
    ui::set_show_mode(true);
    settle();
    QWidget* tools = find("frame_run_pon_tools");
    // A second switch must not add the items again, which would leave more than 4 in the bar.
    EXPECT_EQ(tools->layout()->count(), 4);   // title, space, stop, lock
    // The lock ends 11 inside the bar's right edge and the title begins 11 inside its left edge. A
    // space in the wrong place would pull the buttons away from the right.
    EXPECT_EQ(window_rect(find("button_pon_lock")).right(), window_rect(tools).right() - 11);
    EXPECT_EQ(window_rect(find("label_pon_title")).left(), window_rect(tools).left() + 11);
}

}  // namespace
}  // namespace marivell::test
