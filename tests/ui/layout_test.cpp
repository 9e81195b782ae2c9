// The main window's regions, named widgets, fresh-start texts and the wheel rule.
#include "ui_fixture.h"

#include "project/project_recovery.h"
#include "shell/startup.h"
#include "timeline/timeline_edit.h"

#include <QAccessible>
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QWheelEvent>

#include <filesystem>

namespace marivell::test {
namespace {

// Checks the main window by opening it through the fixture and reading its widgets back by object
// name, apart from the wheel-step table, which calls a static function alone. Tests of positions,
// pixels or scrolling show the window and process events first, because Qt settles a layout only
// then; tests of texts and enabled states read right after open_window. Timeline content is put in
// with set_timeline and reaches the widgets through ui::refresh_timeline. The last test installs a
// scripted operator and an application-wide event filter to record the order of painting and
// asking.
class layout_test : public window_fixture {};

struct region_case {
    const char* name;
    QRect rect;   // in the client area below the menu bar
};

// Positions are compared as absolute rectangles, so a change to one margin or height shows up in
// the neighbours as well. The sums in the table spell out that chain: the second column starts at
// 12 + 800 + 12 = 824 and the third at 824 + 500 + 12 = 1336.
TEST_F(layout_test, regions_sit_at_their_fixed_places_and_sizes) {
    open_window();
    window->show();
    QCoreApplication::processEvents();
    // The media column's content (tools 45 + list 643 + gap 8 + control bar 112 inside a
    // 2-pixel border) sets the height of the first row; the other two columns stretch to it.
    const int row = 812;
    // Inner regions start 2 pixels inside their column because of the border, and row - 4 removes
    // it at top and bottom. The timeline content is thus 812 - 4 - 82 - 42 = 684 high and ends at
    // 96 + 684 = 780, exactly where the footer begins (12 + 812 - 2 - 42).
    const region_case cases[] = {
        {"frame_media", {12, 12, 800, row}},
        {"frame_timeline", {824, 12, 500, row}},
        {"frame_pon", {1336, 12, 450, row}},
        {"frame_media_footer", {12, 12 + row + 12, 800, 120}},
        {"frame_timeline_detail", {824, 12 + row + 12, 956, 120}},
        {"frame_media_tools", {14, 14, 796, 45}},
        {"frame_media_content", {14, 59, 796, 643}},
        {"frame_media_control", {14, 59 + 643 + 8, 796, 112}},
        {"frame_media_drop", {14 + 796 - 1 - 10 - 240, 14 + 7, 240, 32}},
        {"frame_timeline_tools", {826, 14, 496, 82}},
        {"frame_timeline_content", {826, 96, 496, row - 4 - 82 - 42}},
        {"frame_timeline_footer", {826, 12 + row - 2 - 42, 496, 42}},
        {"canvas_timeline_audio_meter", {0, 0, 120, 16}},
        {"frame_pon_tools", {1338, 14, 446, 50}},
        {"frame_pon_main", {1348, 64, 426, row - 4 - 50 - 10}},
    };
    for (const region_case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = find(c.name);
        ASSERT_NE(widget, nullptr);
        // A rectangle at (0, 0) marks an entry of which only the size is checked, as with the
        // audio meter. No region compared by position may therefore be listed at the origin.
        if (c.rect.topLeft() == QPoint(0, 0)) {
            EXPECT_EQ(widget->size(), c.rect.size());
        } else {
            EXPECT_EQ(client_rect(widget), c.rect);
        }
    }
    // The whole layout fits in 1840 x 980 below the menu bar.
    EXPECT_EQ(window->root_frame()->size(), QSize(1840, 980));
    EXPECT_EQ(window->centralWidget()->size(), QSize(1840, 980));
    // QRect::bottom() and right() give the last pixel inside, one less than position plus size.
    // The detail panel ends at 836 + 120 - 1 = 955 and the pon column at 1336 + 450 - 1 = 1785,
    // both within the limits.
    EXPECT_LE(client_rect(find("frame_timeline_detail")).bottom(), 980);
    EXPECT_LE(client_rect(find("frame_pon")).right(), 1840);

    // The list's drawing area is 780 wide with its scroll bar at the right.
    auto* canvas = find<scroll_list>("frame_timeline_canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->widget()->objectName(), "frame_timeline_main");
    auto* media_canvas = find<scroll_list>("frame_media_content_canvas");
    ASSERT_NE(media_canvas, nullptr);
    EXPECT_EQ(media_canvas->widget()->objectName(), "frame_media_content_main");
    // The tolerance accepts widths from 764 to 796, the upper end being the full width of
    // frame_media_content.
    EXPECT_NEAR(media_canvas->viewport()->width(), 780, 16);
    EXPECT_TRUE(media_canvas->verticalScrollBar()->isVisible());
}

// The rectangles are taken at the first size and compared after a resize that exceeds 1840 x 980
// in both directions. A region that stretched or was centred in the extra space would fail here,
// though it passes the fixed-place test.
TEST_F(layout_test, growing_the_window_moves_nothing) {
    open_window();
    window->show();
    QCoreApplication::processEvents();
    std::vector<std::pair<QWidget*, QRect>> before;
    for (const char* name : {"frame_media", "frame_timeline", "frame_pon", "frame_media_footer", "frame_timeline_detail"})
        before.emplace_back(find(name), client_rect(find(name)));
    window->resize(2400, 1300);
    QCoreApplication::processEvents();
    for (const auto& [widget, rect] : before) EXPECT_EQ(client_rect(widget), rect) << widget->objectName().toStdString();
}

TEST_F(layout_test, pon_slots_read_left_to_right_then_down) {
    open_window();
    window->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(window_widgets.pon_button_widgets.size(), 12u);
    // Slots count from 1 and the vector from 0. Slot 5 gives column (5 - 1) % 3 = 1 and row (5 -
    // 1) / 3 = 1, so it must lie to the right of and below slot 1.
    for (int slot = 1; slot <= 12; ++slot) {
        QWidget* button = window_widgets.pon_button_widgets[static_cast<size_t>(slot - 1)];
        QWidget* first = window_widgets.pon_button_widgets[0];
        const QPoint at = client_rect(button).topLeft() - client_rect(first).topLeft();
        const int column = (slot - 1) % 3, row = (slot - 1) / 3;
        // Comparing the two truths checks both directions: a button in the first column must have
        // no positive offset, and one in a later column must have one. The distance itself is left
        // open.
        EXPECT_EQ(at.x() > 0, column > 0) << slot;
        EXPECT_EQ(at.y() > 0, row > 0) << slot;
        // With the 24 added, a button must itself be at least 136 high and 86 wide.
        EXPECT_GE(button->height() + 24, 160) << slot;
        EXPECT_GE(button->width() + 24, 110) << slot;
    }
    // Slot 4 is the first button of the second row.
    EXPECT_EQ(client_rect(window_widgets.pon_button_widgets[3]).x(), client_rect(window_widgets.pon_button_widgets[0]).x());
    EXPECT_GT(client_rect(window_widgets.pon_button_widgets[3]).y(), client_rect(window_widgets.pon_button_widgets[2]).y());
}

// The window is not shown here, since texts, enabled states and accessible names can be read from
// hidden widgets. Of the transport buttons checked, only pause is disabled without a clip; play,
// stop and the rest stay enabled on an empty timeline.
TEST_F(layout_test, fresh_start_shows_the_empty_project) {
    open_window();
    EXPECT_EQ(window->windowTitle().toStdString(), "無題 - Marivell");
    EXPECT_EQ(text_of(find("label_timeline_status")), "クリップがありません");
    EXPECT_FALSE(find("button_timeline_pause")->isEnabled());
    for (const char* name : {"button_timeline_first", "button_timeline_previous", "button_timeline_play",
                             "button_timeline_stop", "button_timeline_next", "button_timeline_jump",
                             "button_timeline_view"})
        EXPECT_TRUE(find(name)->isEnabled()) << name;
    EXPECT_EQ(text_of(find("button_timeline_view")), "俯瞰");
    EXPECT_EQ(text_of(find("button_timeline_first")), "|<");
    for (int slot = 1; slot <= 12; ++slot) {
        // The caption is the slot number and the state on two lines, so slot 7 reads "7", a line
        // break, then the text for an unset slot.
        QPushButton* button = window_widgets.pon_button_widgets[static_cast<size_t>(slot - 1)];
        EXPECT_FALSE(button->isEnabled()) << slot;
        EXPECT_EQ(button->text().toStdString(), std::to_string(slot) + "\n未設定");
    }
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "クリップを選択してください");
    EXPECT_EQ(text_of(find("label_timeline_detail_sub")), "");
    EXPECT_EQ(text_of(find("label_timeline_detail_meta")), "出力デバイス: 既定");
    EXPECT_EQ(text_of(find("button_timeline_lock")), "ロック");
    EXPECT_TRUE(find("button_timeline_lock")->isEnabled());
    for (const char* name : {"button_timeline_detail_duplicate", "button_timeline_detail_fade_in",
                             "button_timeline_detail_fade_out", "button_timeline_detail_fade_clear",
                             "button_timeline_detail_effect", "button_timeline_detail_relink"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    EXPECT_EQ(text_of(find("label_media_drop")), "ここに D&D で追加");
    EXPECT_TRUE(find("frame_media_drop")->acceptDrops());
    EXPECT_EQ(text_of(find("label_master_volume_value")), "100%");
    EXPECT_EQ(text_of(find("label_timeline_target_title")), "追加位置 / 移動先");
    EXPECT_EQ(find<level_meter>("canvas_timeline_audio_meter")->fill_width(), 0);
    EXPECT_TRUE(timeline_item_widgets.empty());
    EXPECT_FALSE(app_state.timeline_runtime_clip_id.has_value());
    // Controls keep their visible text as accessible name; drawn controls have one too.
    auto accessible_name = [](QWidget* widget) {
        // The query gives null for a widget without an accessible interface. The empty string
        // returned then makes the comparison fail with a readable message instead of ending the
        // test program.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string();
    };
    EXPECT_EQ(accessible_name(find("button_timeline_play")), "再生");
    EXPECT_EQ(accessible_name(find("label_timeline_status")), "クリップがありません");
    EXPECT_EQ(accessible_name(find("canvas_timeline_audio_meter")), "音量");
    EXPECT_EQ(accessible_name(find("frame_media_drop")), "ここに D&D で追加");
    // A QLabel guesses its format by default, so a clip or file name holding markup would be drawn
    // as rich text. Checking each label in the window also catches one added later without the
    // setting.
    for (auto* label : window->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Three windows are opened in turn: with no icon file, with a valid one and with a broken one. The
// settings folder changes between them, so the expected icon depends on what is on disk when each
// window opens.
TEST_F(layout_test, window_icon_is_the_programs_own_unless_the_settings_folder_holds_one) {
    const QImage own = QIcon(QStringLiteral(":/marivell/marivell.png")).pixmap(64, 64).toImage();
    // A missing resource would give a null image, and two null images compare equal, so the later
    // comparisons would pass without testing anything.
    ASSERT_FALSE(own.isNull());
    open_window();
    EXPECT_EQ(window->windowIcon().pixmap(64, 64).toImage(), own);
    // The old window goes before the next is opened, and the pointer is cleared so that it does
    // not dangle in between.
    delete window;
    window = nullptr;

    // One solid colour makes a single pixel enough to recognise the icon. It is read back at its
    // own 32 x 32 size and at the centre, where neither scaling nor edges can alter it.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // QImage::save does not create folders, so the settings folder must exist first.
    std::filesystem::create_directories(folder.path() + "/settings");
    ASSERT_TRUE(red.save(QString::fromStdString(folder.file("settings/icon.ico")), "ICO"));
    open_window();
    EXPECT_EQ(window->windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
    delete window;
    window = nullptr;

    // A file that is no picture is passed over.
    folder.write("settings/icon.ico", "not an icon");
    open_window();
    EXPECT_EQ(window->windowIcon().pixmap(64, 64).toImage(), own);
}

TEST_F(layout_test, texts_with_call_site_defaults_fall_back_to_them) {
    // A catalogue file without the keys that are looked up with a default: the defaults
    // show, not the keys.
    json catalogue = build_builtin_catalogue();
    // With the built-in catalogue the play button reads "再生", as the fresh-start test expects.
    // Without its key it must read "Play", which shows that the default passed at the call is used
    // rather than a leftover translation.
    for (const char* key : {"timeline_tool_first", "timeline_tool_previous", "timeline_tool_play", "timeline_tool_pause",
                            "timeline_tool_stop", "timeline_tool_next", "master_volume_apply_button",
                            "clip_volume_label", "clip_volume_short", "clip_volume_apply_button"})
        catalogue["ja"].erase(key);
    window_options options;
    options.catalogue = catalogue;
    open_window(options);
    const std::pair<const char*, const char*> buttons[] = {
        {"button_timeline_first", "|<"}, {"button_timeline_previous", "<"}, {"button_timeline_play", "Play"},
        {"button_timeline_pause", "一時停止"}, {"button_timeline_stop", "Stop"}, {"button_timeline_next", ">"},
        {"button_master_volume_apply", "適用"},
    };
    for (auto [name, text] : buttons) EXPECT_EQ(text_of(find(name)), text) << name;

    // The file holds one byte and has no real length. The 00:00:30 in the row comes from the 30
    // seconds put in the metadata cache, which must be there before the timeline is refreshed.
    const std::string song = folder.write("song.mp3", "x");
    cache_metadata(song, 30);
    json clip = media_item(song);
    clip["volume_percent"] = 80;
    set_timeline({clip});
    ui::refresh_timeline();
    const timeline_row_record& row = timeline_item_widgets.at(1);
    EXPECT_EQ(text_of(row.detail_label), "音声 | 00:00:30 | mp3 | 音量 80%");
    // Gathers what is left in the row after its title and detail labels, skipping widgets without
    // text. The comparison covers number and order as well as wording, so an extra text in the
    // volume strip fails too.
    std::vector<std::string> strip_texts;
    for (QWidget* widget : row.content_frame->findChildren<QWidget*>()) {
        if (widget != row.title_label && widget != row.detail_label && !text_of(widget).empty())
            strip_texts.push_back(text_of(widget));
    }
    EXPECT_EQ(strip_texts, (std::vector<std::string>{"クリップ音量", "%", "適用"}));
    select_timeline_clip(1);
    // Only a part of the line is looked for, as the detail line may hold other facts about the
    // clip.
    EXPECT_NE(text_of(find("label_timeline_detail_meta")).find("クリップ音量: 80%"), std::string::npos);
}

TEST_F(layout_test, a_short_list_shows_the_drawing_area_below_its_rows) {
    open_window();
    set_timeline({control_item("loop_end")});
    ui::refresh_timeline();
    window->show();
    // processEvents called outside a running event loop does not carry out deleteLater, so those
    // deletions are sent by hand. Otherwise widgets already given up could still be children when
    // the content is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    auto* canvas = find<scroll_list>("frame_timeline_canvas");
    QWidget* content = canvas->widget();
    // The content frame keeps the drawing area's width and is only as high as its rows.
    EXPECT_EQ(content->width(), canvas->viewport()->width());
    // The rows must take less than half the view, so that the picture taken below has plain
    // drawing area near its bottom edge.
    EXPECT_LT(content->height(), canvas->viewport()->height() / 2);
    EXPECT_EQ(content->height(), content->sizeHint().height());
    const QImage picture = canvas->viewport()->grab().toImage();
    // The two samples lie in the middle column: 5 pixels above the bottom, under the content
    // frame, and 2 pixels from the top, inside it. Different colours show that the frame ends with
    // its rows instead of filling the view.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() - 5), QColor("#f7f9fc"));   // timeline_content_bg
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, 2), QColor("#ffffff"));                    // timeline_inner_bg
    // A maximum of 0 means there is nothing to scroll.
    EXPECT_EQ(canvas->verticalScrollBar()->maximum(), 0);
}

TEST_F(layout_test, menus_hold_their_items_in_order) {
    open_window();
    std::vector<std::string> titles;
    for (QAction* action : window->menuBar()->actions()) titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"プロジェクト", "設定", "その他"}));
    // Separators become "-", so the comparison also fixes where the groups divide. The menus are
    // looked up by object name, which leaves their titles free to be checked separately.
    auto items_of = [this](const char* menu_name) {
        std::vector<std::string> items;
        for (QAction* action : window->findChild<QMenu*>(menu_name)->actions())
            items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return items;
    };
    EXPECT_EQ(items_of("project_menu"), (std::vector<std::string>{"新規", "開く", "-", "保存", "名前を付けて保存", "-",
                                                                 "プロジェクトを書き出し", "-", "終了"}));
    EXPECT_EQ(items_of("settings_menu"), (std::vector<std::string>{"設定を開く"}));
    EXPECT_EQ(items_of("other_menu"),
              (std::vector<std::string>{"バージョン", "不足メディア確認", "-", "本番モード", "本番前チェック"}));
}

// The delta is divided by 120, cut toward zero and its sign turned: 250 / 120 gives 2 and so -2,
// while 119 and -60 give 0. Negative steps go toward the start of the list, as turning the wheel
// up does.
TEST_F(layout_test, wheel_steps_follow_the_notch_rule) {
    const std::pair<int, int> cases[] = {{120, -1}, {-120, 1}, {240, -2}, {-360, 3}, {119, 0}, {-60, 0}, {250, -2}};
    for (auto [delta, steps] : cases) EXPECT_EQ(scroll_list::wheel_steps(delta), steps) << delta;
}

// Sends one vertical wheel event straight to the widget, at a point just inside its corner.
// sendEvent returns after the event is handled, so the caller can read the scroll bar at once. The
// pixel delta is left empty and only the angle delta carries the movement.
void send_wheel(QWidget* target, int delta) {
    const QPointF at(5, 5);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST_F(layout_test, a_wheel_notch_scrolls_a_tenth_of_the_list_wherever_the_pointer_is) {
    open_window();
    std::vector<json> items;
    for (int i = 0; i < 30; ++i) items.push_back(control_item("wait_click"));
    set_timeline(items);
    ui::refresh_timeline();
    window->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    auto* canvas = find<scroll_list>("frame_timeline_canvas");
    QScrollBar* bar = canvas->verticalScrollBar();
    // The range must be much larger than one step, or the bar would stop at its end and the step
    // could not be measured.
    ASSERT_GT(bar->maximum(), 1000);
    const int step = canvas->viewport()->height() / 10;
    QWidget* row_button = timeline_item_widgets.at(1).item->findChild<QPushButton*>();
    ASSERT_NE(row_button, nullptr);
    // The casts give the entries one common type, which the braced list needs. A button, the bare
    // viewport and a label stand for the places where the pointer may rest.
    for (QWidget* target : {static_cast<QWidget*>(row_button), canvas->viewport(),
                            static_cast<QWidget*>(timeline_item_widgets.at(1).title_label)}) {
        bar->setValue(0);
        send_wheel(target, -120);
        EXPECT_EQ(bar->value(), step) << target->metaObject()->className();
        send_wheel(target, 120);
        EXPECT_EQ(bar->value(), 0);
        // The bar stands at 0 and the delta points down, so movement would show; an upward delta
        // would be held at 0 in any case.
        send_wheel(target, -60);   // a touchpad's small delta
        EXPECT_EQ(bar->value(), 0);
    }
    // The wheel over the instant-play buttons scrolls nothing.
    bar->setValue(0);
    send_wheel(window_widgets.pon_button_widgets[0], -120);
    EXPECT_EQ(bar->value(), 0);
}

// Start-up leaves the recovery question (and the clean of leftovers) for after the first
// paint: the operator sees the window at once, and is still asked.
TEST_F(layout_test, the_recovery_question_comes_after_the_first_paint) {
    // The paths must point at the test folder before the recovery file is written, because its
    // location is taken from them.
    init_app_paths(folder.path());
    write_project_recovery_file(build_project_recovery_text(R"({"name": "本番"})", folder.file("本番.mvprj")));
    open_window();
    scripted_operator op;
    // The answer is queued before the question can arise; the scripted operator takes it from here
    // in place of a dialog.
    op.choice_answers.push_back(1);   // discard
    set_operator(&op);
    bool painted = false;
    // Stays empty until the callback runs, which keeps "not asked yet" apart from "asked before a
    // paint".
    std::optional<bool> painted_when_asked;
    struct paint_watch : QObject {
        bool* painted;
        explicit paint_watch(bool* flag) : painted(flag) {}
        // Only paints of widgets count, as other objects can receive paint events too. Returning
        // false lets each event go on to its receiver, so watching does not change what is drawn.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType()) *painted = true;
            return false;
        }
    } watch(&painted);
    QApplication::instance()->installEventFilter(&watch);
    // The flag is copied before finish_start_up runs, since a paint that happens while the
    // question is handled must not count as an earlier one.
    run_after_first_paint(window, [&] {
        painted_when_asked = painted;
        finish_start_up();
    });
    // Registering the callback must not run it, even though the event filter is already in place
    // and the window exists.
    EXPECT_FALSE(painted_when_asked.has_value());
    window->show();
    ASSERT_TRUE(process_events_until([&] { return painted_when_asked.has_value(); }));
    QApplication::instance()->removeEventFilter(&watch);
    EXPECT_TRUE(*painted_when_asked);
    // One message means the question was put once. The answer given was to discard, so the
    // recovery file must be gone afterwards.
    ASSERT_EQ(op.messages.size(), 1u);   // asked, then discarded as answered
    EXPECT_EQ(op.messages[0].kind, "choice");
    EXPECT_FALSE(std::filesystem::exists(get_project_recovery_file_path()));
    // op is a local object, so the global pointer to it has to be cleared before the test returns.
    set_operator(nullptr);
}

}  // namespace
}  // namespace marivell::test
