// Refreshing the timeline list in place: after every kind of change each row shows what
// a new list of the same state shows, rows that did not change are kept with their
// focus, and a new list grows over several turns of the event loop.
#include "ui_fixture.h"

#include "shell/gui_post.h"
#include "shell/view_hooks.h"
#include "timeline/timeline_lock.h"
#include "ui/ui_operations.h"

#include <QAbstractButton>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include <functional>
#include <map>
#include <set>

namespace marivell::test {
namespace {

std::string color_text(const QColor& color) { return color.isValid() ? color.name().toStdString() : "none"; }

// Everything a row shows: for the row and each widget in it, its kind, visibility,
// enabled state, text colour, text, frame colours and playhead fill.
std::vector<std::string> describe_row(const timeline_row_record& row) {
    std::vector<std::string> lines;
    auto describe = [&](QWidget* widget) {
        std::string line = widget->metaObject()->className();
        line += widget == row.item || widget->isVisibleTo(row.item) ? " shown" : " hidden";
        line += widget->isEnabled() ? " enabled" : " disabled";
        line += " fg=" + color_text(widget->palette().color(QPalette::WindowText));
        if (auto* label = qobject_cast<QLabel*>(widget)) line += " text=" + label->text().toStdString();
        if (auto* text = qobject_cast<fixed_text*>(widget)) line += " text=" + text->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) line += " text=" + button->text().toStdString();
        if (auto* entry = qobject_cast<QLineEdit*>(widget)) line += " text=" + entry->text().toStdString();
        if (auto* frame = dynamic_cast<box_frame*>(widget))
            line += " bg=" + color_text(frame->background()) + " border=" + color_text(frame->border_color()) + "/" +
                    std::to_string(frame->border_width());
        if (auto* bar = dynamic_cast<playhead_bar*>(widget)) line += " fill=" + std::to_string(bar->fill_width());
        lines.push_back(line);
    };
    describe(row.item);
    for (QWidget* widget : row.item->findChildren<QWidget*>()) describe(widget);
    return lines;
}

std::map<int, std::vector<std::string>> describe_list() {
    std::map<int, std::vector<std::string>> rows;
    for (const auto& [id, record] : timeline_item_widgets) rows[id] = describe_row(record);
    return rows;
}

// The row frames in the order the list shows them.
std::vector<QWidget*> shown_row_order(QWidget* container) {
    QLayoutItem* first = container->layout()->count() > 0 ? container->layout()->itemAt(0) : nullptr;
    return grouped_rows(first ? first->widget() : nullptr);
}

void press_on(QWidget* widget) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

class timeline_refresh_test : public window_fixture {
protected:
    std::string song, other, missing;

    // A list of 90 items of every kind, over three groups of rows.
    std::vector<json> long_list() {
        song = folder.write("media/song.mp3", "x");
        other = folder.write("media/other.mp3", "x");
        missing = folder.path() + "/media/gone.mp3";
        cache_metadata(song, 30);
        cache_metadata(other, 12.5);
        std::vector<json> items;
        for (int i = 0; i < 90; ++i) {
            switch (i % 9) {
                case 0: items.push_back(media_item(song)); break;
                case 1: {
                    json loop = control_item("loop_start");
                    loop["loop_count"] = 2;
                    items.push_back(loop);
                    break;
                }
                case 2: {
                    json faded = media_item(other);
                    faded["fade_in_seconds"] = 2;
                    faded["volume_percent"] = 80;
                    items.push_back(faded);
                    break;
                }
                case 3: items.push_back(control_item("loop_end")); break;
                case 4: {
                    json wait = control_item("wait_seconds");
                    wait["seconds"] = 5;
                    items.push_back(wait);
                    break;
                }
                case 5: items.push_back(control_item("wait_click")); break;
                case 6: {
                    json jump = control_item("jump_button");
                    jump["button_id"] = 3;
                    items.push_back(jump);
                    break;
                }
                case 7: items.push_back(media_item(missing)); break;
                default: items.push_back(control_item("mystery")); break;
            }
        }
        return items;
    }

    // Shows `items` as a list with every row built and seen by a refresh, nothing left to
    // later turns.
    void show_complete_list(std::vector<json> items) {
        set_timeline(std::move(items));
        ui::refresh_timeline();
        ui::finish_timeline_build();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::refresh_timeline();   // the refresh that sees every row built
        ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
    }

    static void edit_timeline(const std::function<void(std::vector<json>&)>& change) {
        std::vector<json> items;
        {
            std::lock_guard guard(project_guard());
            items = project.timeline;
        }
        change(items);
        set_timeline(std::move(items));
    }

    // A new list of the present state, built from nothing.
    static std::map<int, std::vector<std::string>> describe_new_list() {
        const list_view_mode mode = ui::get_timeline_view_mode();
        ui::set_timeline_view_mode(mode == list_view_mode::overview ? list_view_mode::detail : list_view_mode::overview);
        ui::set_timeline_view_mode(mode);
        ui::finish_timeline_build();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return describe_list();
    }
};

struct change_case {
    const char* name;
    std::function<void()> change;
    bool keeps_first_row;   // the first item's row is kept (not built anew)
};

TEST_F(timeline_refresh_test, every_row_after_an_in_place_refresh_matches_a_new_list) {
    open_window();
    auto at = [](size_t index) -> json& { return project.timeline.edit()[index]; };
    auto set_playback = [](const std::function<void()>& change) {
        std::lock_guard guard(project_guard());
        change();
    };
    const change_case cases[] = {
        {"nothing", [] {}, true},
        {"cursor move", [&] { set_playback([] { playback_state.current_index = 12; }); }, true},
        {"cursor and selection moved twice",
         [&] {
             set_playback([] { playback_state.current_index = 12; });
             ui_state.selected_timeline_clip_id = 30;
             ui::refresh_timeline();
             set_playback([] { playback_state.current_index = 7; });
             ui_state.selected_timeline_clip_id = 8;
         },
         true},
        {"play",
         [&] {
             set_playback([] {
                 playback_state.current_index = 2;
                 // Long past the end of the clip, so the bar stays full while the test runs.
                 playback_state.clip_started_at = monotonic_seconds() - 100;
                 playback_state.loop_remaining_by_id[2] = 1;
             });
         },
         true},
        {"pause",
         [&] {
             set_playback([] {
                 playback_state.current_index = 2;
                 playback_state.clip_offset_seconds = 4;
                 playback_state.paused = true;
             });
         },
         true},
        {"click wait",
         [&] {
             set_playback([] {
                 playback_state.current_index = 5;
                 playback_state.waiting_for_click = true;
                 playback_state.waiting_clip_id = 6;
             });
         },
         true},
        {"stop", [&] { set_playback([] { playback_state.current_index = 0; }); }, true},
        {"selection", [] { ui_state.selected_timeline_clip_id = 40; }, true},
        {"lock", [] { set_timeline_locked(true); }, true},
        {"loop +1",
         [&] {
             std::lock_guard guard(project_guard());
             at(10)["loop_count"] = 3;
         },
         true},
        {"clip volume, an unapplied text dropped",
         [&] {
             for (int id : {1, 3})   // detail rows only
                 if (auto* entry = timeline_item_widgets.at(id).item->findChild<QLineEdit*>()) entry->setText("5x");
             std::lock_guard guard(project_guard());
             at(2)["volume_percent"] = 150;
         },
         true},
        {"fades and effect",
         [&] {
             std::lock_guard guard(project_guard());
             at(20)["fade_out_seconds"] = 4;
             at(20)["effect_preset"] = "echo";
         },
         true},
        {"metadata arrives", [&] { cache_metadata(other, 61, "aac"); }, true},
        {"codec known later", [&] { cache_metadata(other, 12.5, "aac"); }, true},
        {"a file goes missing", [&] { std::filesystem::remove(other); }, true},
        {"a volume text typed, not applied",
         [] {
             for (int id : {1, 3})
                 if (auto* entry = timeline_item_widgets.at(id).item->findChild<QLineEdit*>()) entry->setText("7");
         },
         true},
        {"insert in the middle", [&] { edit_timeline([&](auto& items) { items.insert(items.begin() + 40, media_item(other)); }); }, true},
        {"insert first", [&] { edit_timeline([&](auto& items) { items.insert(items.begin(), control_item("wait_click")); }); }, false},
        {"insert last", [&] { edit_timeline([&](auto& items) { items.push_back(media_item(song)); }); }, true},
        {"duplicate", [&] { edit_timeline([&](auto& items) { items.insert(items.begin() + 31, items[31]); }); }, true},
        {"remove in the middle", [&] { edit_timeline([&](auto& items) { items.erase(items.begin() + 33); }); }, true},
        {"remove first", [&] { edit_timeline([&](auto& items) { items.erase(items.begin()); }); }, false},
        {"remove last", [&] { edit_timeline([&](auto& items) { items.pop_back(); }); }, true},
        {"move down across groups",
         [&] {
             edit_timeline([&](auto& items) {
                 json moved = items[4];
                 items.erase(items.begin() + 4);
                 items.insert(items.begin() + 70, moved);
             });
         },
         true},
        {"move up",
         [&] {
             edit_timeline([&](auto& items) {
                 json moved = items[60];
                 items.erase(items.begin() + 60);
                 items.insert(items.begin() + 1, moved);
             });
         },
         true},
        {"an item of another kind in its place",
         [&] { edit_timeline([&](auto& items) { items[50] = control_item("wait_seconds"); }); }, true},
        {"another project", [&] { edit_timeline([&](auto& items) { std::reverse(items.begin(), items.end()); }); }, false},
        {"empty", [&] { set_timeline({}); }, false},
    };
    for (list_view_mode mode : {list_view_mode::detail, list_view_mode::overview}) {
        for (const change_case& c : cases) {
            SCOPED_TRACE(std::string(mode == list_view_mode::detail ? "detail" : "overview") + ": " + c.name);
            set_timeline_locked(false);
            ui_state.selected_timeline_clip_id.reset();
            set_playback([] {
                playback_state.current_index = 0;
                playback_state.clip_started_at.reset();
                playback_state.clip_offset_seconds = 0;
                playback_state.paused = false;
                playback_state.waiting_for_click = false;
                playback_state.waiting_clip_id.reset();
                playback_state.loop_remaining_by_id.clear();
            });
            folder.write("media/other.mp3", "x");
            cache_metadata(other, 12.5);
            set_timeline(long_list());
            ui::set_timeline_view_mode(mode);
            ui::refresh_timeline();
            ui::finish_timeline_build();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // A refresh of the complete list, so that the next one may look only at what
            // may have changed.
            ui::refresh_timeline();
            box_frame* first_row = timeline_item_widgets.at(1).item;

            c.change();
            ui::refresh_timeline();
            EXPECT_FALSE(ui::is_timeline_build_pending() && c.keeps_first_row);
            ui::finish_timeline_build();
            const auto refreshed = describe_list();
            size_t count;
            {
                std::lock_guard guard(project_guard());
                count = project.timeline.size();
            }
            ASSERT_EQ(refreshed.size(), count);
            if (c.keeps_first_row) {
                EXPECT_EQ(timeline_item_widgets.at(1).item, first_row);
            }
            // The rows stand in the order of their ids.
            std::vector<QWidget*> expected_order;
            for (const auto& [id, record] : timeline_item_widgets) expected_order.push_back(record.item);
            EXPECT_EQ(shown_row_order(window_widgets.frame_timeline_main), expected_order);
            if (count > 0) {
                // The controls of a row act on its present id.
                const int last = static_cast<int>(count);
                std::vector<int> calls;
                auto saved = ui_operations.set_wait_click_complete;
                auto saved_duplicate = ui_operations.duplicate_timeline_item;
                ui_operations.duplicate_timeline_item = [&calls](int id) { calls.push_back(id); };
                if (mode == list_view_mode::detail) {
                    for (QPushButton* button : timeline_item_widgets.at(last).item->findChildren<QPushButton*>())
                        if (text_of(button) == "複製") button->click();
                    EXPECT_EQ(calls, is_timeline_locked() ? std::vector<int>{} : std::vector<int>{last});
                }
                ui_operations.duplicate_timeline_item = saved_duplicate;
                ui_operations.set_wait_click_complete = saved;
                const std::optional<int> selected = ui_state.selected_timeline_clip_id;
                press_on(timeline_item_widgets.at(last).title_label);
                EXPECT_EQ(ui_state.selected_timeline_clip_id, last);
                ui_state.selected_timeline_clip_id = selected;
                ui::update_selected_timeline_item_visuals(last, selected);
            }

            const auto rebuilt = describe_new_list();
            ASSERT_EQ(rebuilt.size(), refreshed.size());
            for (const auto& [id, lines] : refreshed) {
                SCOPED_TRACE(id);
                EXPECT_EQ(lines, rebuilt.at(id));
            }
        }
    }
}

TEST_F(timeline_refresh_test, focus_stays_on_a_row_control_through_play_and_stop) {
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    set_ffplay_supports_audio_device_option(false);
    open_window();
    window->show();
    QApplication::setActiveWindow(window);
    const std::string path = folder.write("long.mp3", "duration=20");
    cache_metadata(path, 20);
    set_timeline({media_item(path), media_item(path), control_item("wait_seconds"), media_item(path)});
    ui::refresh_timeline();
    QPushButton* duplicate = nullptr;
    for (QPushButton* button : timeline_item_widgets.at(3).item->findChildren<QPushButton*>())
        if (text_of(button) == "複製") duplicate = button;
    ASSERT_NE(duplicate, nullptr);
    duplicate->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(duplicate->hasFocus());

    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
    EXPECT_TRUE(duplicate->hasFocus());
    pause_timeline_playback();
    EXPECT_TRUE(duplicate->hasFocus());
    stop_timeline_playback();
    EXPECT_TRUE(duplicate->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), duplicate);
    FFPLAY_PATH.reset();
}

TEST_F(timeline_refresh_test, a_new_list_grows_over_turns_and_keeps_the_scroll_position) {
    open_window();
    window->show();
    const std::string path = folder.write("clip.mp3", "x");
    cache_metadata(path, 30);
    set_timeline(std::vector<json>(200, media_item(path)));
    ui::refresh_timeline();
    // The rows that fill the visible part of the list are there at once, the others follow.
    EXPECT_LT(timeline_item_widgets.size(), 200u);
    EXPECT_TRUE(ui::is_timeline_build_pending());
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* viewport = window_widgets.frame_timeline_canvas->viewport();
    const box_frame* last_built = timeline_item_widgets.rbegin()->second.item;
    EXPECT_GE(last_built->mapTo(viewport, QPoint(0, last_built->height())).y(), viewport->height());
    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }, std::chrono::seconds(60)));
    ASSERT_EQ(timeline_item_widgets.size(), 200u);
    EXPECT_EQ(text_of(timeline_item_widgets.at(200).id_label), "200");
    EXPECT_EQ(shown_row_order(window_widgets.frame_timeline_main).size(), 200u);

    // A switch of the view mode builds every row anew and leaves the list where it was.
    QScrollBar* bar = window_widgets.frame_timeline_canvas->verticalScrollBar();
    process_events_until([bar] { return bar->maximum() > 5000; });
    bar->setValue(5000);
    ui::set_timeline_view_mode(list_view_mode::overview);
    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }, std::chrono::seconds(60)));
    process_events_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(bar->value(), 5000);
    EXPECT_EQ(timeline_item_widgets.size(), 200u);
}

// While a large show opens, each batch of probe results moves the start of every later
// row: the rows in view follow at once, the others over the next turns.
TEST_F(timeline_refresh_test, probe_results_update_rows_out_of_view_over_later_turns) {
    open_window();
    window->show();
    const std::string first = folder.write("first.mp3", "x");
    const std::string path = folder.write("clip.mp3", "x");
    cache_metadata(first, 10);
    cache_metadata(path, 30);
    std::vector<json> items(200, media_item(path));
    items.front() = media_item(first);
    ASSERT_NO_FATAL_FAILURE(show_complete_list(std::move(items)));
    const std::string last_start = text_of(timeline_item_widgets.at(200).status_in_label);

    cache_metadata(first, 70);   // every later row starts a minute later
    ui::refresh_timeline();
    EXPECT_EQ(timeline_item_widgets.at(200).start_seconds, 70 + 198 * 30.0);   // known at once
    EXPECT_NE(text_of(timeline_item_widgets.at(2).status_in_label), "");
    EXPECT_EQ(text_of(timeline_item_widgets.at(2).status_in_label).find("00:00:10"), std::string::npos);
    EXPECT_EQ(text_of(timeline_item_widgets.at(200).status_in_label), last_start);   // not yet
    EXPECT_TRUE(ui::is_timeline_build_pending());

    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
    EXPECT_NE(text_of(timeline_item_widgets.at(200).status_in_label), last_start);
    EXPECT_EQ(describe_list(), describe_new_list());
}

// An insert at the top renumbers every row: the rows in view take their new numbers in
// the edit's own turn, the others over later turns, and the list ends as a new one. What
// the screen shows is what the rows hold, also for a row that changed out of view (it is
// not marked for a repaint then) and was scrolled in later.
TEST_F(timeline_refresh_test, an_insert_renumbers_the_rows_in_view_at_once_and_the_rest_later) {
    open_window();
    window->show();
    const std::string path = folder.write("clip.mp3", "x");
    cache_metadata(path, 30);
    ASSERT_NO_FATAL_FAILURE(show_complete_list(std::vector<json>(200, media_item(path))));
    box_frame* last_row = timeline_item_widgets.at(200).item;

    edit_timeline([&](auto& items) { items.insert(items.begin(), control_item("wait_seconds")); });
    ui::refresh_timeline();
    EXPECT_EQ(text_of(timeline_item_widgets.at(2).id_label), "2");
    EXPECT_EQ(timeline_item_widgets.at(201).item, last_row);   // the same row, not yet renumbered
    EXPECT_EQ(text_of(timeline_item_widgets.at(201).id_label), "200");
    EXPECT_EQ(timeline_item_widgets.at(201).start_seconds, 199 * 30.0);   // the status line knows at once

    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
    EXPECT_EQ(text_of(timeline_item_widgets.at(201).id_label), "201");
    EXPECT_EQ(describe_list(), describe_new_list());

    // On the screen: a row in view shows its new number, and so does a row scrolled into
    // view, though it was out of view when its number changed.
    const auto shows_what_it_holds = [&](QWidget* label) { return screen_shows_as_painted(window, label); };
    ASSERT_TRUE(shows_what_it_holds(timeline_item_widgets.at(3).status_in_label));
    // A longer clip moves every later start, and no row moves.
    cache_metadata(path, 40);
    ui::update_timeline_media_rows({path});
    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
    EXPECT_EQ(timeline_item_widgets.at(3).start_seconds, 40.0);
    EXPECT_TRUE(shows_what_it_holds(timeline_item_widgets.at(3).status_in_label));
    QWidget* far_label = timeline_item_widgets.at(201).status_in_label;
    window_widgets.frame_timeline_canvas->ensureWidgetVisible(far_label);
    EXPECT_TRUE(shows_what_it_holds(far_label));
}

// The record a probe of `path` leaves (through the worker's own last step), and the
// window's call that takes the batch up.
void probe_result_in(const std::string& path, double seconds, const std::string& codec) {
    json probe = {{"streams", json::array({{{"codec_name", codec}}})}, {"format", {{"duration", std::to_string(seconds)}}}};
    store_media_probe_result(path, parse_media_probe_result(path, probe), false);
}

// A row as it shows, without its start and end (which a duration before it moves).
std::vector<std::string> without_times(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
        return line.find("text=開始: ") != std::string::npos || line.find("text=終了: ") != std::string::npos;
    });
    return lines;
}

// A batch of probe results touches the rows of its files and nothing else: no refresh of
// a whole list runs; a codec alone changes only its files' rows; a duration moves the
// later rows' times, the rows in view at once and the others over the next turns; in the
// end the list shows what a new list shows.
TEST_F(timeline_refresh_test, a_probe_batch_changes_only_the_rows_of_its_files) {
    open_window();
    window->show();
    int whole_refreshes = 0;
    const auto saved_timeline = view_hooks.refresh_timeline;
    const auto saved_library = view_hooks.refresh_loaded_files;
    view_hooks.refresh_timeline = [&] { ++whole_refreshes; };
    view_hooks.refresh_loaded_files = [&] { ++whole_refreshes; };
    for (list_view_mode mode : {list_view_mode::detail, list_view_mode::overview}) {
        SCOPED_TRACE(mode == list_view_mode::detail ? "detail" : "overview");
        set_timeline(long_list());
        {
            std::lock_guard guard(project_guard());
            playback_state.current_index = 40;   // the status line reads the cursor's start
        }
        ui::set_timeline_view_mode(mode);
        ui::refresh_timeline();
        ui::finish_timeline_build();
        ui::refresh_timeline();
        ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
        const auto before = describe_list();
        auto rows_of = [&](const std::string& path) {
            std::set<int> ids;
            std::lock_guard guard(project_guard());
            for (const json& item : project.timeline.items())
                if (is_media_clip(item) && get_item_path(item) == path) ids.insert(*get_item_id(item));
            return ids;
        };

        probe_result_in(other, 12.5, "aac");   // the same length, another codec
        deliver_posted_gui_calls();
        const auto after_codec = describe_list();
        const std::set<int> other_rows = rows_of(other);
        for (const auto& [id, lines] : after_codec) {
            SCOPED_TRACE(id);
            if (other_rows.count(id)) {
                // The overview shows no codec.
                if (mode == list_view_mode::detail) EXPECT_NE(lines, before.at(id));
            } else {
                EXPECT_EQ(lines, before.at(id));
            }
        }
        EXPECT_EQ(after_codec, describe_new_list());
        const auto before_length = describe_list();

        probe_result_in(song, 45, "mp3");   // 15 s longer: every later row moves
        deliver_posted_gui_calls();
        const std::set<int> song_rows = rows_of(song);
        for (const auto& [id, lines] : describe_list()) {
            SCOPED_TRACE(id);
            if (!song_rows.count(id)) {
                EXPECT_EQ(without_times(lines), without_times(before_length.at(id)));
            }
        }
        if (mode == list_view_mode::detail) {
            EXPECT_EQ(text_of(timeline_item_widgets.at(2).status_in_label), "開始: 00:00:45");   // in view: at once
        }
        EXPECT_DOUBLE_EQ(timeline_item_widgets.at(41).start_seconds, 5 * 45 + 5 * 12.5 + 4 * 5.0);
        ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
        EXPECT_EQ(whole_refreshes, 0);
        EXPECT_EQ(describe_list(), describe_new_list());
        cache_metadata(song, 30);
        cache_metadata(other, 12.5);
    }
    view_hooks.refresh_timeline = saved_timeline;
    view_hooks.refresh_loaded_files = saved_library;
}

// While probe results keep moving the starts (a large show opening sends hundreds of
// batches), a batch brings the rows near the view up to date and leaves the far rows until
// the results settle: a row scrolled near the view catches up at once, and in the end the
// list shows what a new list shows.
TEST_F(timeline_refresh_test, probe_results_that_keep_coming_leave_the_far_rows_until_they_settle) {
    open_window();
    window->show();
    const std::string path = folder.write("clip.mp3", "x");
    cache_metadata(path, 30);
    ASSERT_NO_FATAL_FAILURE(show_complete_list(std::vector<json>(200, media_item(path))));
    const auto far_before = text_of(timeline_item_widgets.at(200).status_in_label);
    ASSERT_EQ(far_before, "開始: 01:39:30");

    QElapsedTimer since_batch;
    for (double seconds : {35.0, 40.0}) {
        probe_result_in(path, seconds, "mp3");
        deliver_posted_gui_calls();
        since_batch.start();
    }
    // Long enough for a walk of every row to be over.
    ASSERT_TRUE(process_events_until([&] { return since_batch.elapsed() >= 150; }));
    EXPECT_EQ(text_of(timeline_item_widgets.at(3).status_in_label), "開始: 00:01:20");   // in view
    // The far row waits, unless the machine was too slow to look before the results settled.
    if (since_batch.elapsed() < 300) EXPECT_EQ(text_of(timeline_item_widgets.at(200).status_in_label), far_before);

    window_widgets.frame_timeline_canvas->ensureWidgetVisible(timeline_item_widgets.at(200).status_in_label);
    EXPECT_EQ(text_of(timeline_item_widgets.at(200).status_in_label), "開始: 02:12:40");
    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }));
    EXPECT_EQ(describe_list(), describe_new_list());
}

// A list still growing takes in edits: rows built after the edit show the items as they are
// then, whether the edit left every item as it was (the list goes on, its rows read the new
// items) or changed one (the list is built anew).
TEST_F(timeline_refresh_test, a_list_edited_while_it_grows_ends_like_a_new_list) {
    open_window();
    window->show();
    const struct {
        const char* name;
        std::function<void(std::vector<json>&)> edit;
    } cases[] = {
        {"a write that changes nothing", [](std::vector<json>&) {}},
        {"an item's volume", [](std::vector<json>& items) { items[80]["volume_percent"] = 35; }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        set_timeline(long_list());
        ui::refresh_timeline();
        ASSERT_TRUE(ui::is_timeline_build_pending());
        edit_timeline(each.edit);
        ui::refresh_timeline();
        ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }, std::chrono::seconds(60)));
        const auto shown = describe_list();
        ASSERT_EQ(shown.size(), 90u);
        EXPECT_EQ(shown, describe_new_list());
    }
}

TEST_F(timeline_refresh_test, the_rows_of_a_replaced_list_keep_no_focus_and_act_on_nothing) {
    open_window();
    window->show();
    QApplication::setActiveWindow(window);
    const std::string path = folder.write("clip.mp3", "x");
    cache_metadata(path, 30);
    set_timeline(std::vector<json>(200, media_item(path)));
    ui::refresh_timeline();
    ui::finish_timeline_build();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QPointer<QWidget>> old_controls;
    for (int id : {1, 100, 200}) {
        for (QPushButton* button : timeline_item_widgets.at(id).item->findChildren<QPushButton*>())
            old_controls.emplace_back(button);
        old_controls.emplace_back(timeline_item_widgets.at(id).item->findChild<QLineEdit*>());
    }
    std::vector<int> calls;
    ui_operations.duplicate_timeline_item = [&calls](int id) { calls.push_back(id); };
    ui_operations.remove_from_timeline = [&calls](int id) { calls.push_back(id); };
    ui_operations.apply_clip_volume_from_entry = [&calls](int id, const std::string&) { calls.push_back(id); };

    ui::set_timeline_view_mode(list_view_mode::overview);
    ASSERT_TRUE(ui::is_timeline_build_pending());
    size_t still_there = 0;
    for (const QPointer<QWidget>& control : old_controls) {
        if (!control || !control->isVisible()) continue;
        ++still_there;
        control->setFocus(Qt::OtherFocusReason);
        EXPECT_NE(QApplication::focusWidget(), control.data());
        if (auto* button = qobject_cast<QPushButton*>(control.data())) button->click();
        if (auto* entry = qobject_cast<QLineEdit*>(control.data())) emit entry->returnPressed();
    }
    EXPECT_GT(still_there, 0u);
    EXPECT_EQ(calls, std::vector<int>{});
    // Tab and Shift+Tab never stop on them, and go on past them.
    QApplication::setActiveWindow(window);
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        window_widgets.button_timeline_view->setFocus(Qt::TabFocusReason);
        std::set<QWidget*> reached;
        for (int step = 0; step < 200; ++step) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            reached.insert(focused);
            EXPECT_TRUE(std::find(old_controls.begin(), old_controls.end(), focused) == old_controls.end());
            QKeyEvent tab(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QApplication::sendEvent(focused, &tab);
        }
        EXPECT_GT(reached.size(), 10u);
    }
    ASSERT_TRUE(process_events_until([] { return !ui::is_timeline_build_pending(); }, std::chrono::seconds(60)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QWidget>& control : old_controls) EXPECT_TRUE(control.isNull());
}

}  // namespace
}  // namespace marivell::test
