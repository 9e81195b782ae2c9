// What an operator on a stage must be able to trust: clicks give no keyboard focus, keys
// do nothing by accident, a small screen reaches everything, bound controls never show one
// thing while the program does another, titles and boxes show what they should.
#include "ui/app_main.h"
#include "ui/qt_operator.h"
#include "ui_fixture.h"

#include <QAbstractSlider>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QWindow>

namespace marivell::test {
namespace {

// Runs the real window the way an operator does, by clicks, key presses, resizing and direct
// changes to widgets, then compares what the widgets show with the shared project and playback
// state. A window must be opened before a widget is looked up, and a new timeline reaches the list
// through ui::refresh_timeline(). Reads of project and playback_state hold project_guard(), since
// the program uses the same objects. The last two tests need no window and check plain functions
// for the command line and for typed numbers.
class stage_safety_test : public window_fixture {
protected:
    // Showing and activating the window lets focus and key presses work as on a screen, and the
    // event pass delivers what both calls queued. Tests that need neither focus, real geometry nor
    // a native window handle call open_window() alone.
    void open_shown_window() {
        open_window();
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }
    // Returns a copy read under the guard, so the lock is already released when the caller
    // compares the value.
    static long long cursor_index() {
        std::lock_guard guard(project_guard());
        return playback_state.current_index;
    }
};

TEST_F(stage_safety_test, a_click_gives_no_focus_so_space_repeats_nothing) {
    open_shown_window();
    // Four items leave room for unwanted steps to show: after the one real click the cursor is at
    // 1, and two Spaces that repeated it would bring it to 3.
    set_timeline({control_item("wait_click"), control_item("wait_click"), control_item("wait_click"),
                  control_item("wait_click")});
    ui::refresh_timeline();   // rows built after the window is shown get the rule as well
    QCoreApplication::processEvents();

    // The window's own focus never rests on a control, so a first Space does nothing either.
    ASSERT_NE(window->focusWidget(), nullptr);
    // The cast also gives null for a null pointer, so this check means something only because a
    // focus widget was required first.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(window->focusWidget()), nullptr);
    press_key(Qt::Key_Space);
    EXPECT_EQ(cursor_index(), 0);

    QPushButton* next = find<QPushButton>("button_timeline_next");
    click(next);
    EXPECT_EQ(cursor_index(), 1);
    EXPECT_NE(window->focusWidget(), next);
    press_key(Qt::Key_Space);
    press_key(Qt::Key_Space);
    EXPECT_EQ(cursor_index(), 1);

    // Every button, check box, radio button and slider: Tab only (or no focus at all).
    int controls = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // The two abstract bases take in push buttons, check boxes, radio buttons, sliders and
        // scroll bars, including those inside timeline rows.
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QAbstractSlider*>(widget)) continue;
        SCOPED_TRACE(widget->objectName().toStdString() + " " + widget->metaObject()->className());
        // A bit test and not a comparison: StrongFocus and WheelFocus contain the ClickFocus bit
        // too, so they fail here as well.
        EXPECT_FALSE(widget->focusPolicy() & Qt::ClickFocus);
        // Adds 1 for a control reached by Tab alone. Controls without any focus pass the check
        // above but are not counted, and the minimum below keeps the loop from passing on a nearly
        // empty window.
        controls += widget->focusPolicy() == Qt::TabFocus;
    }
    EXPECT_GT(controls, 40);
    for (const char* name : {"check_timeline_insert_auto_last", "radio_timeline_target_mode_inline",
                             "scale_master_volume", "button_pon_1"})
        EXPECT_EQ(find(name)->focusPolicy(), Qt::TabFocus) << name;
    EXPECT_TRUE(timeline_item_widgets.at(1).wait_click_button);
    EXPECT_EQ(timeline_item_widgets.at(1).wait_click_button->focusPolicy(), Qt::TabFocus);
}

TEST_F(stage_safety_test, keys_a_focused_button_leaves_unused_do_not_scroll_a_list) {
    std::vector<json> items;
    for (int i = 0; i < 40; ++i) items.push_back(control_item("wait_click"));
    open_shown_window();
    set_timeline(items);
    ui::refresh_timeline();
    QCoreApplication::processEvents();
    scroll_list* list = find<scroll_list>("frame_timeline_canvas");
    // The list must have somewhere to scroll, or a value that stays at 0 would prove nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    QPushButton* button = nullptr;
    // Keeps the last enabled button of the first row, because a disabled widget cannot take the
    // focus.
    for (QPushButton* candidate : timeline_item_widgets.at(1).item->findChildren<QPushButton*>())
        if (candidate->isEnabled()) button = candidate;
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), button);
    // A key event that a widget ignores goes on to its parent and could so reach the scroll area.
    // These keys would all move the list down from the top, where an upward key would show no
    // difference.
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_End, Qt::Key_Down}) {
        SCOPED_TRACE(key);
        press_key(key);
        EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    }
}

// Tab presses and keys as an operator gives them, with a fake player that runs until stopped.
class stage_keys_test : public fake_player_fixture<stage_safety_test> {
protected:
    // Presses Tab until `target` holds the focus (false when the Tab chain never reaches it).
    bool tab_to(QWidget* target) {
        // The focus is tested before each press, so a target that already has it costs none. The
        // limit ends the search when the Tab chain goes round without meeting the target, and the
        // return then gives false.
        for (int presses = 0; presses < 400 && window->focusWidget() != target; ++presses) press_key(Qt::Key_Tab);
        return window->focusWidget() == target;
    }
};

TEST_F(stage_keys_test, a_pause_from_the_keyboard_leaves_the_next_space_without_effect) {
    open_shown_window();
    set_timeline({media_item(media("a.mp3", 60)), media_item(media("b.mp3", 60))});
    ui::refresh_timeline();
    // Tab passes over disabled widgets, so the transport buttons need their state for the new list
    // before the search for the play button starts.
    ui::update_timeline_tools_state();
    QPushButton* pause = find<QPushButton>("button_timeline_pause");
    ASSERT_TRUE(tab_to(find("button_timeline_play")));
    press_key(Qt::Key_Space);
    // Playback may begin after the key press has returned, and the pause button can be reached by
    // Tab only once it is enabled, so both are awaited.
    ASSERT_TRUE(process_events_until([pause] { return pause->isEnabled() && is_timeline_playing(); }));
    ASSERT_TRUE(tab_to(pause));
    press_key(Qt::Key_Space);
    // Pausing disables the very button that holds the focus. Qt then hands the focus to the next
    // widget in the chain, which could be another transport button, hence the checks on where it
    // rests.
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(is_timeline_active());
    // The focus rests on the timeline list, on no transport control.
    EXPECT_EQ(window->focusWidget(), find("frame_timeline_canvas"));
    for (const char* name : {"button_timeline_play", "button_timeline_pause", "button_timeline_stop",
                             "button_timeline_first", "button_timeline_previous", "button_timeline_next",
                             "button_timeline_jump"})
        EXPECT_NE(window->focusWidget(), find(name)) << name;
    // The next Space neither stops (the place is kept) nor plays.
    press_key(Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(is_timeline_active());
    std::lock_guard guard(project_guard());
    EXPECT_TRUE(playback_state.paused);
    EXPECT_EQ(playback_state.current_index, 0);
}

TEST_F(stage_safety_test, the_master_volume_slider_takes_only_the_arrow_keys) {
    open_shown_window();
    auto* slider = find<QSlider>("scale_master_volume");
    slider->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), slider);
    struct key_case {
        Qt::Key key;
        int expected;
    };
    // The cases run in this order on one slider, each starting from the value the former left:
    // four keys leave 100, then 101, 102, 101 and back to 100. A new case in the middle shifts the
    // expected values after it.
    const key_case cases[] = {
        {Qt::Key_Home, 100}, {Qt::Key_End, 100},  {Qt::Key_PageUp, 100}, {Qt::Key_PageDown, 100},
        {Qt::Key_Right, 101}, {Qt::Key_Up, 102},   {Qt::Key_Left, 101},   {Qt::Key_Down, 100},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        press_key(c.key);
        EXPECT_EQ(slider->value(), c.expected);
        std::lock_guard guard(project_guard());
        EXPECT_EQ(project.master_volume_percent, c.expected);
    }
    EXPECT_EQ(text_of(find("label_master_volume_value")), "100%");
}

TEST_F(stage_safety_test, the_window_binds_no_keys) {
    open_window();
    EXPECT_TRUE(window->findChildren<QShortcut*>().isEmpty());
    // Actions carry key bindings apart from QShortcut objects, so both are searched. shortcuts()
    // returns the whole list of an action's keys, not just the primary one.
    for (QAction* action : window->findChildren<QAction*>()) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(action->shortcuts().isEmpty());
    }
}

TEST_F(stage_safety_test, the_window_shrinks_and_scrolls_to_every_part) {
    open_shown_window();
    QWidget* root = window->root_frame();
    // Each size is smaller than the 1840 by 980 layout in both directions, so both scroll bars
    // must appear.
    for (const QSize screen : {QSize(1366, 768), QSize(1600, 900), QSize(800, 600)}) {
        SCOPED_TRACE(screen.width());
        window->resize(screen);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), screen);
        // The layout keeps its size and its place at the top-left corner.
        EXPECT_EQ(root->size(), QSize(1840, 980));
        auto* area = qobject_cast<QScrollArea*>(window->centralWidget());
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(root->pos(), QPoint(0, 0));
        EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
        // The last pon button and the last detail button can be scrolled into view.
        for (QWidget* far : {static_cast<QWidget*>(window_widgets.pon_button_widgets.back().data()),
                             static_cast<QWidget*>(window_widgets.button_timeline_lock.data())}) {
            // With margins of 0 the area scrolls no further than needed. The button's rectangle is
            // then mapped into viewport coordinates and must lie inside completely, not just touch
            // the edge.
            area->ensureWidgetVisible(far, 0, 0);
            const QRect shown(far->mapTo(area->viewport(), QPoint(0, 0)), far->size());
            EXPECT_TRUE(area->viewport()->rect().contains(shown)) << far->objectName().toStdString();
        }
        // Scrolling moves the root frame to negative positions, so both bars go back to 0 before
        // the next size checks that it stands at (0, 0).
        area->horizontalScrollBar()->setValue(0);
        area->verticalScrollBar()->setValue(0);
    }
    // Back at full size nothing scrolls and nothing moved.
    window->resize(1840, 980 + window->menuBar()->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(client_rect(find("frame_pon")).topLeft(), QPoint(1336, 12));
}

TEST_F(stage_safety_test, bound_controls_follow_every_way_of_changing_them) {
    open_window();
    // Checked without a click (arrow keys, an assistive tool): the mode follows and is saved.
    auto* inline_mode = find<QRadioButton>("radio_timeline_target_mode_inline");
    auto* dialog_mode = find<QRadioButton>("radio_timeline_target_mode_dialog");
    inline_mode->setChecked(true);
    EXPECT_EQ(get_timeline_target_input_mode(), target_input_mode::in_window);
    EXPECT_EQ(load_app_settings().timeline_target_input_mode, target_input_mode::in_window);
    // Checking a radio button that is already checked signals nothing. Going to one mode and then
    // the other ensures a real change, whichever mode the window started in.
    dialog_mode->setChecked(true);
    EXPECT_EQ(get_timeline_target_input_mode(), target_input_mode::dialog);
    EXPECT_EQ(load_app_settings().timeline_target_input_mode, target_input_mode::dialog);

    auto* append = find<QCheckBox>("check_timeline_insert_auto_last");
    append->setChecked(true);
    EXPECT_TRUE(ui_state.append_to_timeline_end->get());
    EXPECT_TRUE(load_app_settings().append_to_timeline_end);
    // The opposite direction: the variable is written and the box must follow within the call, as
    // no events are processed in between.
    ui_state.append_to_timeline_end->set(false);
    EXPECT_FALSE(append->isChecked());

    // The view mode written by anyone: the button, the list and the variable agree.
    set_timeline({control_item("wait_click")});
    ui::refresh_timeline();
    ui_state.timeline_view_mode->set(list_view_mode::overview);
    // The button names the mode it would switch to, so it reads "detail" while the overview is
    // shown.
    EXPECT_EQ(text_of(find("button_timeline_view")), "詳細");
    ASSERT_TRUE(timeline_item_widgets.count(1));
    EXPECT_EQ(timeline_item_widgets.at(1).status_frame, nullptr);   // overview rows have no times
    ui_state.timeline_view_mode->set(list_view_mode::detail);
    EXPECT_EQ(text_of(find("button_timeline_view")), "俯瞰");
    EXPECT_NE(timeline_item_widgets.at(1).status_frame, nullptr);
    find<QPushButton>("button_timeline_view")->click();
    EXPECT_EQ(ui_state.timeline_view_mode->get(), list_view_mode::overview);
    EXPECT_EQ(text_of(find("button_timeline_view")), "詳細");
}

TEST_F(stage_safety_test, a_project_name_shows_exactly_in_the_title) {
    open_shown_window();
    ASSERT_NE(window->windowHandle(), nullptr);
    // Qt treats "[*]" in a widget's title as the place of its modified mark and removes it from
    // the shown text, while a doubled one shows as a single one. A name passed on unescaped would
    // therefore lose characters.
    for (const char* name : {"Show [*] 1", "[*][*]", "a[*]b[*]", "本番"}) {
        SCOPED_TRACE(name);
        {
            std::lock_guard guard(project_guard());
            project.name = name;
        }
        update_window_title();
        // The native window holds the text after Qt has resolved the markers; windowTitle() of the
        // widget would return the unresolved string.
        EXPECT_EQ(window->windowHandle()->title().toStdString(), std::string(name) + " - Marivell");
    }
}

TEST_F(stage_safety_test, the_theme_note_opens_over_a_visible_window) {
    open_shown_window();
    qt_operator dialogs;
    operator_scope scope(dialogs);
    // Filled while the message box is open and compared after it has gone. If the box never
    // appears, the null, false and empty defaults make the expectations fail.
    struct seen_box {
        QWidget* parent = nullptr;
        bool parent_visible = false;
        std::string text;
    } seen;
    // Queued before the dialog opens, because show_settings_dialog() returns only after the dialog
    // is done; the timer fires in the dialog's own event loop.
    QTimer::singleShot(0, window, [&seen] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QRadioButton*>("radio_settings_theme_dark")->click();
        // Queued before the save click, which does not return while the message box is open. Its
        // context is the dialog's parent, so the call is not dropped if the dialog goes away
        // first.
        QTimer::singleShot(0, dialog->parentWidget(), [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.parent = box->parentWidget();
            seen.parent_visible = seen.parent && seen.parent->isVisible();
            seen.text = box->text().toStdString();
            box->done(QMessageBox::Ok);
        });
        dialog->findChild<QPushButton*>("button_settings_save")->click();
    });
    ui::show_settings_dialog();
    EXPECT_EQ(seen.text, "テーマの変更を反映するには、アプリを再起動してください。");
    EXPECT_EQ(seen.parent, window);
    EXPECT_TRUE(seen.parent_visible);
}

TEST(toolkit_command_line, the_toolkit_sees_only_the_program_name) {
    char name[] = "marivell", reverse[] = "-reverse", style[] = "-style", fusion[] = "fusion", dev[] = "--dev";
    char* argv[] = {name, reverse, style, fusion, dev, nullptr};
    // Five arguments go in and one comes out, followed by the null end mark. Qt would act on
    // "-reverse" and "-style" itself if it saw them.
    const toolkit_command_line line = build_toolkit_command_line(5, argv);
    EXPECT_EQ(line.argc, 1);
    EXPECT_EQ(line.argv[0], name);
    EXPECT_EQ(line.argv[1], nullptr);
    // Without any arguments a fixed name stands in, as QApplication requires an argc of at least
    // one.
    const toolkit_command_line empty = build_toolkit_command_line(0, nullptr);
    EXPECT_EQ(empty.argc, 1);
    EXPECT_STREQ(empty.argv[0], "marivell");
}

TEST(qt_operator_dialogs, a_real_answer_must_lie_within_its_bounds) {
    const double week = 7 * 24 * 3600.0;
    // Both bounds are included: 0 and 604800 pass, the latter with blanks around it, while
    // 604800.5 is refused. "nan" has its own case because each ordered comparison with it is
    // false, so a test for "below or above" alone would let it through.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0", 0.0}, {"2.5", 2.5}, {" 604800 ", week}, {"604800.5", std::nullopt},
        {"1e300", std::nullopt}, {"-1", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_real_answer(text, 0.0, week), expected);
    }
}

}  // namespace
}  // namespace marivell::test
