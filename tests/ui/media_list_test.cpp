// Refreshing the media list in place: after every kind of change the list shows what a
// list built from nothing shows, a probe result touches only its own row, and a long new
// list grows over several turns of the event loop, the top rows first.
#include "ui_fixture.h"

#include "media/media_library.h"
#include "shell/gui_post.h"
#include "shell/view_hooks.h"

#include <QAbstractButton>
#include <QLayout>

#include <functional>
#include <set>

namespace marivell::test {
namespace {

// Turns the rows of the media list into text so that an updated list can be compared with a newly
// built one. A test changes the library, names or metadata cache, calls ui::refresh_loaded_files,
// waits in finish_build and takes describe_list; describe_new_list then drops the rows and builds
// the reference from the same state. Besides the texts, row pointers are compared to prove that
// widgets were kept. The reference has to be built last, because it discards the rows those
// pointers refer to.
std::string color_text(const QColor& color) { return color.isValid() ? color.name().toStdString() : "none"; }

// The window is shown for each test, because building by turns depends on the size of the view and
// one test compares what is on the screen.
class media_list_test : public window_fixture {
protected:
    void SetUp() override {
        window_fixture::SetUp();
        open_window();
        window->show();
    }

    QWidget* container() const { return find("frame_media_content_main"); }

    // Gives the row frames in list order. The tests rely on this by matching frame i with path i
    // of the library.
    std::vector<QWidget*> row_frames() const { return grouped_rows(container()); }

    // Everything each row shows, in list order: every widget's kind, visibility, enabled
    // state, text colour, text and frame colours.
    std::vector<std::vector<std::string>> describe_list() const {
        std::vector<std::vector<std::string>> rows;
        for (QWidget* row : row_frames()) {
            std::vector<std::string> lines;
            auto describe = [&](QWidget* widget) {
                std::string line = widget->metaObject()->className();
                // Visibility is asked relative to the row, so a hidden ancestor does not matter.
                // The row itself has no such relation and is written as shown.
                line += widget == row || widget->isVisibleTo(row) ? " shown" : " hidden";
                line += widget->isEnabled() ? " enabled" : " disabled";
                line += " fg=" + color_text(widget->palette().color(QPalette::WindowText));
                if (auto* label = qobject_cast<QLabel*>(widget))
                    line += " text=" + label->text().toStdString() + " name=" + label->accessibleName().toStdString();
                if (auto* button = qobject_cast<QAbstractButton*>(widget)) line += " text=" + button->text().toStdString();
                // An unset colour is written as "none", because an invalid QColor would name
                // itself #000000 and look like black.
                if (auto* frame = dynamic_cast<box_frame*>(widget))
                    line += " bg=" + color_text(frame->background()) + " border=" + color_text(frame->border_color());
                lines.push_back(line);
            };
            describe(row);
            for (QWidget* widget : row->findChildren<QWidget*>()) describe(widget);
            rows.push_back(lines);
        }
        return rows;
    }

    // Waits until no rows are left to build, then carries out pending deletions, so that given-up
    // rows are not described along with the new ones. A failed ASSERT leaves only this helper: the
    // test is marked as failed but its caller goes on.
    static void finish_build() {
        ASSERT_TRUE(process_events_until([] { return !ui::is_media_list_build_pending(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The list of the present state, built from nothing.
    std::vector<std::vector<std::string>> describe_new_list() {
        // The forgotten rows are deleted before the refresh, so the list starts with none of them.
        // Row pointers taken earlier must not be used after this call.
        ui::forget_media_list_rows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::refresh_loaded_files();
        finish_build();
        return describe_list();
    }

    // Writes a one-byte file, so its duration of 12.5 seconds comes only from the cache entry.
    // With probed false the row is built without any metadata.
    std::string media(const std::string& name, bool probed = true) {
        const std::string path = folder.write("media/" + name, "x");
        if (probed) cache_metadata(path, 12.5);
        return path;
    }

    // The lock is held only for the assignment and released on return, so callers refresh the list
    // without holding it. library() likewise hands out a copy that can be read or altered without
    // the lock.
    static void set_library(std::vector<std::string> paths) {
        std::lock_guard guard(project_guard());
        project.loaded_files = std::move(paths);
    }
    static std::vector<std::string> library() {
        std::lock_guard guard(project_guard());
        return project.loaded_files;
    }
};

// change alters the state only; the test does the refresh itself. With keeps_other_rows false the
// kept widgets are not checked, as after a change to another library.
struct change_case {
    const char* name;
    std::function<void()> change;
    bool keeps_other_rows;   // rows of files the change did not touch keep their widgets
};

TEST_F(media_list_test, every_row_after_an_in_place_refresh_matches_a_new_list) {
    std::vector<std::string> files;
    // Files 0, 3, 6 and 9 start without metadata, and the case that delivers every probe result
    // fills in exactly these by stepping in threes.
    for (int i = 0; i < 12; ++i) files.push_back(media("song_" + std::to_string(10 + i) + ".mp3", i % 3 != 0));
    const std::string video = media("clip.mp4");
    const std::string late = media("late.wav", false);
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i) many.push_back(media("bulk_" + std::to_string(100 + i) + ".mp3"));

    const std::vector<change_case> cases = {
        {"nothing", [] {}, true},
        {"a probe result", [&] { cache_metadata(files[0], 61); }, true},
        {"every probe result", [&] { for (int i = 0; i < 12; i += 3) cache_metadata(files[i], 3.0 + i); }, true},
        {"a rename",
         [&] {
             // The lock covers only the write to media_names and ends with the lambda, before the
             // test calls the refresh.
             std::lock_guard guard(project_guard());
             project.media_names[files[4]] = "開演ベル <b>";
         },
         true},
        {"a rename back to the file name",
         [&] {
             std::lock_guard guard(project_guard());
             // Leaves an entry equal to the file name in the map instead of erasing it, so a name
             // that matches the file is tried as well as no name.
             project.media_names[files[4]] = get_path_file_name(files[4]);
         },
         true},
        {"a file forgotten by the probe cache", [&] { remove_media_runtime_state(files[5]); }, true},
        {"one file added at the end",
         [&] {
             auto paths = library();
             paths.push_back(video);
             set_library(paths);
         },
         true},
        {"one file added in the middle",
         [&] {
             auto paths = library();
             // The new file goes to position 3 and pushes the later rows down by one. Those rows
             // must move as they are, not be rebuilt for their new places.
             paths.insert(paths.begin() + 3, late);
             set_library(paths);
         },
         true},
        {"the first file removed",
         [&] {
             auto paths = library();
             paths.erase(paths.begin());
             set_library(paths);
         },
         true},
        {"two files swapped",
         [&] {
             auto paths = library();
             std::swap(paths[1], paths[6]);
             set_library(paths);
         },
         true},
        {"the order reversed",
         [&] {
             auto paths = library();
             std::reverse(paths.begin(), paths.end());
             set_library(paths);
         },
         true},
        {"sixty files added (in turns)",
         [&] {
             auto paths = library();
             paths.insert(paths.end(), many.begin(), many.end());
             set_library(paths);
         },
         true},
        {"the same path twice",
         [&] {
             auto paths = library();
             paths.push_back(paths.front());
             set_library(paths);
         },
         true},
        {"another library", [&] { set_library({many[3], files[2], many[7]}); }, false},
        {"an empty library", [&] { set_library({}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the library is put back for each case; names and cached metadata carry over from
        // earlier ones. Building the list anew gives rows that match the present state before the
        // change is made.
        set_library(files);
        describe_new_list();
        const std::vector<std::string> before_paths = library();
        std::map<std::string, QWidget*> before;
        {
            const auto frames = row_frames();
            // Remembers which widget showed which path, so a row can be recognised later even at
            // another position.
            for (size_t i = 0; i < frames.size(); ++i) before[before_paths[i]] = frames[i];
        }
        c.change();
        ui::refresh_loaded_files();
        finish_build();
        // Described before the reference is built, since that discards these very rows.
        const auto in_place = describe_list();
        const std::vector<std::string> after_paths = library();
        const auto frames = row_frames();
        ASSERT_EQ(frames.size(), after_paths.size());
        if (c.keeps_other_rows) {
            for (size_t i = 0; i < frames.size(); ++i) {
                auto found = before.find(after_paths[i]);
                // A path that was not listed before has no earlier row to keep.
                if (found == before.end()) continue;
                SCOPED_TRACE(after_paths[i]);
                // With the first path repeated at the end, position 0 must hold the kept row. Its
                // entry is then erased, so position 12 finds nothing and may be a new widget.
                EXPECT_EQ(frames[i], found->second);   // the same row, not a new one
                before.erase(found);   // a path listed twice gets one kept row
            }
        }
        EXPECT_EQ(in_place, describe_new_list());
    }
}

// A batch of probe results reaches the library by a call of its own and changes the rows
// of its files and nothing else, without rebuilding the list.
TEST_F(media_list_test, a_probe_batch_changes_only_the_rows_of_its_files) {
    std::vector<std::string> files;
    // Files with an even number have metadata from the start. Of the probed ones, 3 and 17 get
    // their first result, while 38 has its 12.5 seconds replaced.
    for (int i = 0; i < 40; ++i) files.push_back(media("cue_" + std::to_string(10 + i) + ".mp3", i % 2 == 0));
    files.push_back(files[3]);   // one path listed twice: both rows follow
    set_library(files);
    ui::refresh_loaded_files();
    finish_build();
    const auto before = describe_list();
    int whole_refreshes = 0;
    const auto saved = view_hooks.refresh_loaded_files;
    // The hook is swapped for a counter, so a request for a full refresh is noted and not carried
    // out. A change that relied on one would then be missing from the rows as well as counted.
    view_hooks.refresh_loaded_files = [&] { ++whole_refreshes; };
    const std::set<std::string> probed{files[3], files[17], files[38]};
    for (const std::string& path : probed) {
        json probe = {{"streams", json::array({{{"codec_name", "flac"}}})}, {"format", {{"duration", "93.5"}}}};
        store_media_probe_result(path, parse_media_probe_result(path, probe), false);
    }
    // The stored results reach the rows through calls posted to the GUI thread. These are run
    // here, while the counter is still in place.
    deliver_posted_gui_calls();
    view_hooks.refresh_loaded_files = saved;
    EXPECT_EQ(whole_refreshes, 0);
    // A row out of view when its texts changed shows them once scrolled into view.
    QWidget* far_row = row_frames()[38];
    // Among the direct child labels of a row, index 0 is the title and index 1 the line with codec
    // and duration. Adding a label ahead of them would shift both.
    QLabel* far_info = far_row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)[1];
    EXPECT_TRUE(text_of(far_info).find("flac") != std::string::npos);
    window_widgets.frame_media_content_canvas->ensureWidgetVisible(far_info);
    EXPECT_TRUE(screen_shows_as_painted(window, far_info));
    const auto after = describe_list();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // Position 40 repeats files[3], so four rows must differ (3, 17, 38 and 40) and the other
        // 37 must match exactly.
        if (probed.count(files[i])) {
            EXPECT_NE(after[i], before[i]);
        } else {
            EXPECT_EQ(after[i], before[i]);
        }
    }
    EXPECT_EQ(after, describe_new_list());
}

TEST_F(media_list_test, a_long_new_list_builds_the_top_rows_first_and_the_rest_in_turns) {
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back(media("track_" + std::to_string(1000 + i) + ".mp3"));
    set_library(files);
    ui::refresh_loaded_files();
    // The first turn: the rows that fill the view, at the top of the list.
    const auto first = row_frames();
    // No events have been processed since the refresh, so these are the rows made within the call
    // itself. At least 4 and fewer than 60 of the 300 leaves room for different view heights.
    EXPECT_TRUE(ui::is_media_list_build_pending());
    EXPECT_GE(first.size(), 4u);
    EXPECT_LT(first.size(), 60u);
    const auto top_title = first.front()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(top_title.empty());
    EXPECT_EQ(text_of(top_title[0]), "track_1000.mp3");
    finish_build();
    const auto all = row_frames();
    ASSERT_EQ(all.size(), 300u);
    // Steps of 37 sample nine rows from 0 to 296, which covers the order along the list without
    // reading every title.
    for (size_t i = 0; i < all.size(); i += 37) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text_of(all[i]->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)[0]),
                  "track_" + std::to_string(1000 + i) + ".mp3");
    }
    // A refresh while rows are still waiting builds them with what is known by then.
    set_library(files);
    ui::forget_media_list_rows();
    ui::refresh_loaded_files();
    // Rows 250 and 299 lie beyond the fewer than 60 of the first turn, so both are still waiting
    // when their metadata and name change.
    cache_metadata(files[250], 99);
    {
        std::lock_guard guard(project_guard());
        project.media_names[files[299]] = "最後";
    }
    ui::refresh_loaded_files();
    // The lambda is called on the spot, which puts finish_build before the description. That wait
    // also deletes the rows forgotten above, which were not flushed there.
    const auto in_place_rows = [&] {
        finish_build();
        return describe_list();
    }();
    EXPECT_EQ(in_place_rows, describe_new_list());
}

}  // namespace
}  // namespace marivell::test
