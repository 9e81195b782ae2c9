// The timeline list: rows per kind, texts, colours per kind and state, the registry,
// the view button, selection clicks and the lock.
#include "ui_fixture.h"

#include "timeline/timeline_lock.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMouseEvent>

namespace marivell::test {
namespace {

// Checks the rows that the timeline list builds from a project, using a real window and no running
// playback. Each window test calls open_window(), then fill(), then ui::refresh_timeline(); the
// order matters because open_window() resets the project record, and set_timeline() changes the
// project without building rows. The tests then read the widgets through timeline_item_widgets,
// keyed by item id, and compare texts, colours and enabled states. Presses and button clicks go
// through the widgets themselves, and their effect is read from ui_state, app_state and the rows.
// The colour table needs no window, as it asks for the style directly.
class timeline_view_test : public window_fixture {
protected:
    // Both paths are empty until fill() runs.
    std::string song, missing;

    void fill() {
        // The file only has to exist; its length comes from the cached 30 seconds, not from its
        // content.
        song = folder.write("media/song.mp3", "x");
        // Nothing is written at this path, which is what gives row 8 its not-found text.
        missing = folder.path() + "/media/gone.mp3";
        // Marked as being probed, so the row keeps its loading text whatever the worker does.
        {
            std::lock_guard lock(media_state.lock);
            media_state.pending_paths.insert(missing);
        }
        cache_metadata(song, 30);
        json faded = media_item(song);
        faded["fade_in_seconds"] = 2.5;
        faded["fade_out_seconds"] = 3.5;
        faded["volume_percent"] = 80;
        faded["effect_preset"] = "echo";
        json loop = control_item("loop_start");
        loop["loop_count"] = 2;
        json wait = control_item("wait_seconds");
        wait["seconds"] = 90;
        json jump = control_item("jump_button");
        jump["button_id"] = 5;
        json endless = control_item("loop_start");
        // A null count means an endless loop, shown as 無限 for both the count and the remainder.
        endless["loop_count"] = nullptr;
        // The position in this list decides the id, from 1 to 10, and the tests use those ids as
        // literals. Inserting an item anywhere but at the end shifts the rows they expect.
        set_timeline({media_item(song), loop, faded, control_item("loop_end"), wait, control_item("wait_click"), jump,
                      media_item(missing), control_item("mystery"), endless});
    }

    // Looks the record up anew on each call, so it also works after the rows were rebuilt. at()
    // throws for an id without a row instead of adding an empty record.
    const timeline_row_record& row(int id) { return timeline_item_widgets.at(id); }
};

// The expected label texts of one row in the detail view; `in` and `out` are its start and end on
// the timeline.
struct row_text_case {
    int id;
    const char* title;
    const char* detail;
    const char* in;
    const char* out;
};

// Start times add up the lengths before them: 30 s for row 1, 30 s for row 3 and 90 s for row 5
// put row 6 at 150 s, or 00:02:30. A loop count does not multiply them, and an item whose length
// is still loading adds nothing. The fades of 2.5 s and 3.5 s show as 2 and 4, so a half goes to
// the even second.
TEST_F(timeline_view_test, detail_rows_show_texts_per_kind) {
    open_window();
    fill();
    ui::refresh_timeline();
    // Stops here on a wrong count, since the lookups below would throw for a missing row.
    ASSERT_EQ(timeline_item_widgets.size(), 10u);
    const row_text_case cases[] = {
        {1, "song.mp3", "音声 | 00:00:30 | mp3", "開始: 00:00:00", "終了: 00:00:30"},
        {2, "ループ:開始", "回数: 2 | 残り: 2", "開始: 00:00:30", "終了: 00:00:30"},
        {3, "song.mp3", "音声 | 00:00:30 | mp3 | フェード 00:00:02/00:00:04 | 効果 エコー | 音量 80%",
         "開始: 00:00:30", "終了: 00:01:00"},
        {4, "ループ:終了", "制御クリップ", "開始: 00:01:00", "終了: 00:01:00"},
        {5, "指定秒数待機", "00:01:30 待機", "開始: 00:01:00", "終了: 00:02:30"},
        {6, "クリック待機", "下のボタンが押されるまで待機", "開始: 00:02:30", "終了: 00:02:30"},
        {7, "ボタンジャンプ", "ボタン 5 でこの位置へジャンプ", "開始: 00:02:30", "終了: 00:02:30"},
        {8, "gone.mp3", "音声 | 読み込み中... | 読み込み中... | ファイル未検出", "開始: 00:02:30", "終了: 00:02:30"},
        {9, "不明な制御", "制御クリップ", "開始: 00:02:30", "終了: 00:02:30"},
        {10, "ループ:開始", "回数: 無限 | 残り: 無限", "開始: 00:02:30", "終了: 00:02:30"},
    };
    for (const row_text_case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text_of(row(c.id).id_label), std::to_string(c.id));
        EXPECT_EQ(text_of(row(c.id).title_label), c.title);
        EXPECT_EQ(text_of(row(c.id).detail_label), c.detail);
        EXPECT_EQ(text_of(row(c.id).status_in_label), c.in);
        EXPECT_EQ(text_of(row(c.id).status_out_label), c.out);
        // The ids that fill() makes with media_item(). Row 8 counts too: a file that is not found
        // still gets a playhead bar.
        const bool media = c.id == 1 || c.id == 3 || c.id == 8;
        EXPECT_EQ(row(c.id).playhead_canvas != nullptr, media);
        EXPECT_EQ(row(c.id).playhead_width, media ? 220 : 0);
        EXPECT_EQ(row(c.id).wait_click_button != nullptr, c.id == 6);
    }
    // Assistive tools read a row's number and times as static text, new texts included.
    for (QWidget* text : {static_cast<QWidget*>(row(5).id_label), static_cast<QWidget*>(row(5).status_out_label)}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(text);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::StaticText);
        EXPECT_EQ(read->text(QAccessible::Name).toStdString(), text_of(text));
    }
    // Overwrites the label behind the list's back, so it has to come after the table of texts was
    // checked.
    row(5).status_out_label->set_text(QStringLiteral("終了: 01:00:00"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row(5).status_out_label)->text(QAccessible::Name).toStdString(),
              "終了: 01:00:00");
    // The cursor's item shows the marker; the others do not.
    EXPECT_EQ(text_of(row(1).id_marker), ">");
    EXPECT_EQ(text_of(row(2).id_marker), "");
    // No test code chose a current item; the refresh of a newly filled timeline settles on the
    // first one.
    EXPECT_EQ(app_state.timeline_runtime_clip_id, 1);
    // The continue button waits for a click wait on this very item.
    EXPECT_FALSE(row(6).wait_click_button->isEnabled());
    // A fade of 0.4 s alone shows as 00:00:00.
    json short_fade = media_item(song);
    // The fade part depends on the stored value, not on the rounded one, so it appears even though
    // both times read zero.
    short_fade["fade_in_seconds"] = 0.4;
    EXPECT_EQ(ui::build_timeline_detail_text(short_fade), "音声 | 00:00:30 | mp3 | フェード 00:00:00/00:00:00");
    json silent = media_item(song);
    // Zero is a volume of its own and must be shown; row 1, with its volume untouched, has no
    // volume part.
    silent["volume_percent"] = 0;
    EXPECT_EQ(ui::build_timeline_detail_text(silent), "音声 | 00:00:30 | mp3 | 音量 0%");
}

// In the overview the detail label carries the duration alone, and the parts for times and
// playhead are not created, so their pointers are null.
TEST_F(timeline_view_test, overview_rows_and_the_view_button) {
    open_window();
    fill();
    ui::refresh_timeline();
    QPushButton* view = find<QPushButton>("button_timeline_view");
    view->click();
    EXPECT_EQ(ui::get_timeline_view_mode(), list_view_mode::overview);
    // The button names the view it leads to, not the one on show: 詳細 while in the overview, 俯瞰
    // while in the detail view.
    EXPECT_EQ(text_of(view), "詳細");
    ASSERT_EQ(timeline_item_widgets.size(), 10u);
    // One item of each sort: a known length, a control without length, a wait of 90 s, and a file
    // whose length is still loading and so counts as zero.
    const std::pair<int, const char*> durations[] = {{1, "00:00:30"}, {2, "00:00:00"}, {5, "00:01:30"}, {8, "00:00:00"}};
    for (auto [id, duration] : durations) {
        EXPECT_EQ(text_of(row(id).detail_label), duration) << id;
        EXPECT_EQ(row(id).status_frame, nullptr);
        EXPECT_EQ(row(id).playhead_canvas, nullptr);
        EXPECT_EQ(row(id).playhead_width, 0);
    }
    EXPECT_NE(row(6).wait_click_button, nullptr);
    view->click();
    EXPECT_EQ(ui::get_timeline_view_mode(), list_view_mode::detail);
    EXPECT_EQ(text_of(view), "俯瞰");
}

// One combination of item, state and theme with the style it must give. The first two colours of
// `expected` are the row's background and border.
struct style_case {
    const char* kind;   // "media", "missing" or a control type
    bool current, selected;
    const char* theme;  // "light", "dark" or "dev"
    ui::timeline_visual_style expected;
};

// The state outranks the kind: a current row takes the reddish background whatever its kind, and a
// row that is both current and selected keeps that background but gets the violet border.
TEST_F(timeline_view_test, row_colours_follow_kind_state_and_theme) {
    const style_case cases[] = {
        {"media", false, false, "light", {"#ffffff", "#c7d2de", "#f5f8fb"}},
        {"missing", false, false, "light", {"#fff0f0", "#d7a0a0", "#f5f8fb"}},
        {"loop_start", false, false, "light", {"#eef8ef", "#95be96", "#f5f8fb"}},
        {"loop_end", false, false, "dark", {"#223542", "#5e89a3", "#1d252d"}},
        {"wait_seconds", false, false, "light", {"#fff6e8", "#d6b27e", "#f5f8fb"}},
        {"wait_click", false, false, "dark", {"#352a44", "#9475bf", "#1d252d"}},
        {"jump_button", false, false, "light", {"#eef1ff", "#93a3da", "#f5f8fb"}},
        {"mystery", false, false, "dark", {"#252d36", "#3a4754", "#1d252d"}},
        {"missing", false, false, "dark", {"#4a3131", "#b97979", "#1d252d"}},
        {"loop_start", true, true, "light", {"#fdeaea", "#7b57c6", "#e9e0ff"}},
        {"loop_start", true, true, "dark", {"#4b3236", "#c3a3ff", "#3e3455"}},
        {"media", false, true, "light", {"#e7f1ff", "#3f78c4", "#dbeaff"}},
        {"media", false, true, "dark", {"#233447", "#72a9e8", "#1f2f42"}},
        {"wait_click", true, false, "light", {"#fdeaea", "#d97b7b", "#f2f6fa"}},
        {"wait_click", true, false, "dark", {"#4b3236", "#de7f87", "#1d252d"}},
        {"loop_start", false, true, "dev", {"white", "black", "#dddddd"}},
        {"missing", true, true, "dev", {"#ffcccc", "#ff5555", "#dddddd"}},
    };
    // Media counts as missing by whether its file exists, so one path is written and absent.mp3
    // never is.
    const std::string present = folder.write("here.mp3", "x");
    for (const style_case& c : cases) {
        const std::string theme = c.theme;
        // The style call takes no theme, and select_theme() takes no arguments, so both globals
        // must be set before THEME is chosen. Each case sets all three, so nothing carries over
        // from the case before.
        DEV_MODE = theme == "dev";
        app_settings.theme_mode = theme == "dark" ? "dark" : "light";
        THEME = select_theme();
        // Any other kind goes to control_item() as it stands, which is how "mystery" tests the
        // fallback colours.
        json item = std::string(c.kind) == "media"     ? media_item(present)
                    : std::string(c.kind) == "missing" ? media_item(folder.path() + "/absent.mp3")
                                                       : control_item(c.kind);
        EXPECT_EQ(ui::get_timeline_visual_style(item, c.current, c.selected), c.expected)
            << c.kind << " " << c.current << c.selected << " " << c.theme;
    }
}

// Sends a press without a release, so a button under it is never clicked; selection has to react
// to the press alone. Qt passes a press that a widget does not accept on to its parent, which lets
// a press on a label reach the row around it.
void press_on(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

TEST_F(timeline_view_test, a_click_selects_in_place_and_buttons_do_not) {
    open_window();
    fill();
    ui::refresh_timeline();
    // Kept to compare after the click: a rebuilt row would have another frame.
    box_frame* first_row = row(3).item;
    press_on(row(3).title_label);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 3);
    // Restyled in place, not rebuilt.
    EXPECT_EQ(row(3).item, first_row);
    EXPECT_EQ(row(3).item->border_color(), QColor("#3f78c4"));
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "ID 3: song.mp3");
    press_on(row(5).id_frame);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 5);
    // Selecting row 5 must also restyle the row that lost the selection, back to the plain media
    // colours.
    EXPECT_EQ(row(3).item->border_color(), QColor("#c7d2de"));
    EXPECT_EQ(row(3).item->background(), QColor("#ffffff"));
    // The status frame and the playhead bar do not select.
    press_on(row(1).status_in_label);
    // Row 5 is still selected at this point, so a press that wrongly selected row 1 would show.
    press_on(row(1).playhead_canvas);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 5);
    // The current item selected: current background with the violet border.
    press_on(row(1).content_frame);
    EXPECT_EQ(row(1).item->background(), QColor("#fdeaea"));
    EXPECT_EQ(row(1).item->border_color(), QColor("#7b57c6"));
}

// Disabled buttons are the hard case: Qt does not let a disabled widget handle a press and offers
// it to the parent, where it could select the row.
TEST_F(timeline_view_test, the_action_strip_and_row_buttons_never_select) {
    open_window();
    fill();
    ui::refresh_timeline();
    ui::set_timeline_view_mode(list_view_mode::overview);
    // The continue button of the click wait sits in the content area and is disabled.
    QPushButton* continue_button = row(6).wait_click_button;
    ASSERT_NE(continue_button, nullptr);
    EXPECT_FALSE(continue_button->isEnabled());
    press_on(continue_button);
    // Nothing was selected earlier in this test, so an empty value proves that the press had no
    // effect.
    EXPECT_FALSE(ui_state.selected_timeline_clip_id.has_value());
    press_on(row(6).title_label);
    // Also prepares the loop below: with row 6 selected, a stray selection of row 1 changes the
    // id.
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 6);
    // In the detail view, the disabled buttons and the labels of the action strip.
    ui::set_timeline_view_mode(list_view_mode::detail);
    // Locking disables the edit buttons, so the loop presses them in that state.
    find<QPushButton>("button_timeline_lock")->click();
    for (QWidget* widget : row(1).content_frame->findChildren<QWidget*>()) {
        // These two labels do select the row, as part of its clickable area.
        if (widget == row(1).title_label || widget == row(1).detail_label) continue;
        press_on(widget);
        EXPECT_EQ(ui_state.selected_timeline_clip_id, 6) << text_of(widget);
    }
    find<QPushButton>("button_timeline_lock")->click();
}

TEST_F(timeline_view_test, the_lock_disables_every_edit_button_but_not_the_continue_button) {
    open_window();
    fill();
    ui::refresh_timeline();
    // Counts over all rows, leaving out the continue button, which the lock does not govern. In
    // rows without one the pointer is null and excludes nothing.
    auto edit_buttons_enabled = [this] {
        int enabled = 0;
        for (const auto& [id, record] : timeline_item_widgets)
            for (QPushButton* button : record.item->findChildren<QPushButton*>())
                if (button != record.wait_click_button && button->isEnabled()) ++enabled;
        return enabled;
    };
    // Makes sure there are enabled buttons to begin with; otherwise the count of zero under the
    // lock would prove nothing.
    EXPECT_GT(edit_buttons_enabled(), 20);
    find<QPushButton>("button_timeline_lock")->click();
    EXPECT_TRUE(is_timeline_locked());
    EXPECT_EQ(text_of(find("button_timeline_lock")), "ロック解除");
    EXPECT_EQ(edit_buttons_enabled(), 0);
    {
        // Both fields change under one hold of the guard, so no other holder sees a wait without
        // its item. The block ends before the display update.
        std::lock_guard guard(project_guard());
        playback_state.waiting_for_click = true;
        playback_state.waiting_clip_id = 6;
    }
    ui::update_timeline_runtime_display(std::nullopt, {6});
    // The timeline is still locked here, so the button follows the click wait and not the lock.
    EXPECT_TRUE(row(6).wait_click_button->isEnabled());
    {
        // The wait was set by hand, with no player behind it, so the test has to end it by hand as
        // well.
        std::lock_guard guard(project_guard());
        playback_state.waiting_for_click = false;
        playback_state.waiting_clip_id.reset();
    }
    find<QPushButton>("button_timeline_lock")->click();
    EXPECT_FALSE(is_timeline_locked());
}

// Fills the list first, so that the second refresh has rows to remove and a current item to clear.
TEST_F(timeline_view_test, an_empty_timeline_has_no_rows) {
    open_window();
    fill();
    ui::refresh_timeline();
    set_timeline({});
    ui::refresh_timeline();
    EXPECT_TRUE(timeline_item_widgets.empty());
    EXPECT_FALSE(app_state.timeline_runtime_clip_id.has_value());
}

}  // namespace
}  // namespace marivell::test
