// The project menu in the window: its entries work, Save names the window, the relink
// button follows the selected clip, and the export's progress dialog holds the window.
#include "ui/ui_fixture.h"
#include "core/zip_maker.h"

#include "project/project_file.h"
#include "playback/audio_meter.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"
#include "ui/qt_operator.h"
#include "ui/ui_operations.h"
#include "ui/views.h"
#include "ui/window_widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>

namespace marivell::test {
namespace {

// Drives the project menu and the dialogs around it through a real window, with a scripted
// operator answering the questions that a person would otherwise be asked. Each test opens a fresh
// window, queues its answers before it triggers an action, then checks the title, the widgets and
// the shared project state. Actions and clicks run within the call, but rebuilt lists and deleted
// widgets need turns of the event loop, so tests pump events or deliver deferred deletes before
// they look. Project, timeline and application state are global, which is why shared project data
// is read or written under its guard and the closing test puts flags and queues back.
class project_menu_test : public window_fixture {
protected:
    void SetUp() override { open_window(); }
    // Looks the entry up by object name among all descendants of the window; an unknown name gives
    // nullptr, so the first test asserts on it before use.
    QAction* action(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }
};

TEST_F(project_menu_test, project_entries_are_enabled_and_save_names_the_window) {
    for (const char* name : {"project_new", "project_open", "project_save", "project_save_as",
                             "project_export_as_bundle", "missing_media_menu"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(action(name), nullptr);
        EXPECT_TRUE(action(name)->isEnabled());
    }
    scripted_operator op;
    operator_scope scope(op);
    // The answer has no extension: the save adds ".mvprj" to the file, and the title then shows
    // the bare name without it.
    op.path_answers.push_back(folder.path() + "/本番");
    action("project_save")->trigger();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/本番.mvprj"));
    EXPECT_EQ(window->windowTitle().toStdString(), "本番 - Marivell");

    action("project_new")->trigger();
    EXPECT_EQ(window->windowTitle().toStdString(), "無題 - Marivell");
    // A new project must forget the saved path too, or the next Save would write over the old
    // file.
    EXPECT_FALSE(project_state.current_project_path);
}

TEST_F(project_menu_test, the_relink_button_is_enabled_for_a_missing_clip_while_unlocked) {
    const std::string present = folder.path() + "/here.wav";
    { std::ofstream(present) << "x"; }
    cache_metadata(present, 2.0);
    // lost.wav gets a cached length like the other clip but is never written to disk, so the two
    // clips differ in whether their file exists and not in what is known about them.
    cache_metadata(folder.path() + "/lost.wav", 2.0);
    set_timeline({media_item(present), media_item(folder.path() + "/lost.wav"), control_item("wait_click")});
    ui::refresh_timeline();
    QWidget* relink = find("button_timeline_detail_relink");
    select_timeline_clip(1);
    // Clip ids count from 1 in list order, so id 1 is the clip whose file exists and id 2 the lost
    // one.
    EXPECT_FALSE(relink->isEnabled());
    select_timeline_clip(2);
    EXPECT_TRUE(relink->isEnabled());
    set_timeline_locked(true);
    // Neither a refresh nor an event loop pass comes between the lock and this check: the lock
    // itself has to update the button.
    EXPECT_FALSE(relink->isEnabled());
    set_timeline_locked(false);

    const std::string replacement = folder.path() + "/found.wav";
    { std::ofstream(replacement) << "x"; }
    cache_metadata(replacement, 2.0);
    scripted_operator op;
    operator_scope scope(op);
    op.path_answers.push_back(replacement);
    select_timeline_clip(2);
    // click() does nothing on a disabled button, so this also depends on the unlock and the
    // selection having enabled it again.
    static_cast<QPushButton*>(relink)->click();
    // Taken once click() has returned, so the relink does not run while the test holds the guard.
    // Id 2 is index 1 in the vector.
    std::lock_guard guard(project_guard());
    EXPECT_EQ(get_item_path(project.timeline[1]), replacement);
}

TEST_F(project_menu_test, the_progress_dialog_stays_until_the_program_closes_it) {
    qt_operator op;
    auto dialog = op.open_progress_dialog("プロジェクト書き出し", "書き出しの準備をしています...", false);
    // The lookup starts at the window, so it also shows that the dialog was made a descendant of
    // it.
    auto* widget = window->findChild<QDialog*>(QStringLiteral("progress_dialog"));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isModal());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle().toStdString(), "プロジェクト書き出し");
    auto* bar = widget->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    auto* label = widget->findChild<QLabel*>(QStringLiteral("progress_label"));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_GE(bar->width(), 340);
    // text() returns the markup unchanged in any format, so the comparison below could not tell
    // whether "<b>" is drawn literally. This check covers that for file names that look like
    // markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    dialog->update(50, "メディアを追加しています: <b>a.mp3</b>");
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text().toStdString(), "メディアを追加しています: <b>a.mp3</b>");

    // Neither the close button nor Escape ends it.
    widget->close();
    // QDialog normally rejects itself on Escape, which would hide the dialog while the work behind
    // it still runs.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &escape);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(dialog->is_open());

    dialog->close();
    EXPECT_FALSE(dialog->is_open());
    // deleteLater() takes effect when control returns to an event loop, and none is running here.
    // Naming the DeferredDelete type delivers those deletions at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("progress_dialog")), nullptr);

    // Only a cancellable one has a cancel button; pressing it asks the work to stop, and
    // the dialog stays until the program closes it.
    EXPECT_FALSE(dialog->cancel_requested());
    auto cancellable = op.open_progress_dialog("メディアの確認", "ファイルを確認しています: 0 / 3", true);
    // Both dialogs have the same object name, so this finds the new one because the first has
    // already been deleted.
    auto* shown = window->findChild<QDialog*>(QStringLiteral("progress_dialog"));
    ASSERT_NE(shown, nullptr);
    auto* cancel = shown->findChild<QPushButton*>(QStringLiteral("progress_cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "キャンセル");
    EXPECT_FALSE(cancellable->cancel_requested());
    cancel->click();
    EXPECT_TRUE(cancellable->cancel_requested());
    EXPECT_TRUE(cancellable->is_open());
    cancellable->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saving a project opened from a bundle waits for the copy of its media behind the
// window's own modal progress dialog, which is gone once the save has returned.
TEST_F(project_menu_test, saving_a_bundle_project_copies_its_media_behind_the_progress_dialog) {
    // Takes its answers from the script but shows the real progress dialog, so one save exercises
    // both the queued paths and the window's own widget.
    struct window_progress_operator : scripted_operator {
        qt_operator window_dialogs;
        std::shared_ptr<progress_dialog> open_progress_dialog(const std::string& title, const std::string& text,
                                                              bool cancellable) override {
            ++opened;
            return window_dialogs.open_progress_dialog(title, text, cancellable);
        }
        int opened = 0;
    } op;
    operator_scope scope(op);
    op.path_answers.push_back(folder.path() + "/bundle.zip");
    {
        // The stream is a temporary that closes at the end of the statement, so the whole archive
        // is on disk before the open reads it.
        std::ofstream(folder.path() + "/bundle.zip", std::ios::binary)
            << build_zip({{"project.mvprj", R"({"loaded_files": ["media/a.wav"]})"}, {"media/a.wav", "a"}});
    }
    action("project_open")->trigger();
    ASSERT_TRUE(op.messages.empty());
    ASSERT_TRUE(project_state.bundle_temp_dir);

    op.path_answers.push_back(folder.path() + "/show");
    action("project_save")->trigger();
    EXPECT_TRUE(op.messages.empty());
    // The count runs from the creation of op, so 1 covers the open and the save together.
    EXPECT_EQ(op.opened, 1);
    EXPECT_EQ(window->windowTitle().toStdString(), "show - Marivell");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("progress_dialog")), nullptr);
    EXPECT_EQ(read_file_bytes(folder.path() + "/show_media/a.wav"), "a");
    {
        std::lock_guard guard(project_guard());
        // The bundle's relative "media/a.wav" has become the full path of the copy beside the
        // project, so the project no longer depends on the bundle's temporary folder.
        EXPECT_EQ(project.loaded_files, std::vector<std::string>{folder.path() + "/show_media/a.wav"});
    }
    action("project_new")->trigger();
    EXPECT_FALSE(project_state.bundle_temp_dir);
}

// A click that the window hands to whatever is under the middle of `widget`, as it does a
// real one (a widget that lets clicks through does not get it).
void click_through_window(QWidget* window, QWidget* widget) {
    // A widget has a window handle once its native window exists, so callers show the window
    // first. A failed assertion here leaves this helper and not the calling test.
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    // The middle in window coordinates: a 100 by 30 widget at (20, 40) is clicked at (70, 55).
    const QPointF at = widget->mapTo(window, QPointF(widget->width() / 2.0, widget->height() / 2.0));
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent to the QWindow and not to the widget, so Qt itself picks the receiver; click() on the
    // button would skip that choice.
    QApplication::sendEvent(handle, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

// A shown button of `area` with that text, in its place (not moved out of sight).
QPushButton* find_button(QWidget* area, const std::string& text) {
    // A button can count as visible and still lie left of the area; its negative x rules it out.
    for (QPushButton* button : area->findChildren<QPushButton*>())
        if (button->isVisible() && button->text().toStdString() == text && button->mapTo(area, QPoint(0, 0)).x() >= 0)
            return button;
    return nullptr;
}

// An open shows the new project's lists over the turns after its own. In between, the rows
// of the project before act on nothing: not on the new project's clips of the same ids, nor
// on a file the new library does not hold.
TEST_F(project_menu_test, an_open_takes_the_old_rows_out_of_action_until_its_own_lists_come) {
    scripted_operator op;
    operator_scope scope(op);
    window->show();
    const std::string old_song = folder.write("old.mp3", "x");
    const std::string new_song = folder.write("new.mp3", "x");
    cache_metadata(old_song, 30);
    cache_metadata(new_song, 20);
    std::vector<std::string> added;
    std::vector<int> acted_on;
    // Recorders replace the real operations, so a click leaves a path or an id to compare and
    // changes no project.
    ui_operations.add_to_timeline = [&added](const std::string& path) { added.push_back(path); };
    for (auto operation : {&ui_operations_record::select_timeline_clip, &ui_operations_record::duplicate_timeline_item,
                           &ui_operations_record::move_timeline_item, &ui_operations_record::remove_from_timeline})
        ui_operations.*operation = [&acted_on](int id) { acted_on.push_back(id); };
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {old_song};
    }
    set_timeline(std::vector<json>(40, media_item(old_song)));
    ui::refresh_loaded_files();
    ui::refresh_timeline();
    ui::finish_timeline_build();
    ASSERT_TRUE(process_events_until([] { return !ui::is_media_list_build_pending(); }));
    QPushButton* old_add = find_button(window_widgets.frame_media_content_main, lang_text("media_add_to_timeline"));
    ASSERT_NE(old_add, nullptr);
    // A QPointer turns null when its button is deleted, which lets the end of the test check that
    // the old widgets are gone.
    const QPointer<QPushButton> old_library_button = old_add;
    std::vector<QPointer<QPushButton>> old_row_buttons;
    for (int id : {1, 2, 3})
        for (QPushButton* button : timeline_item_widgets.at(id).item->findChildren<QPushButton*>())
            old_row_buttons.emplace_back(button);

    json show = json::object();
    show["loaded_files"] = json::array({new_song});
    show["timeline"] = json::array();
    // The 200 new clips reuse the ids of the 40 old ones, so a live button in old row 3 would act
    // on new clip 3.
    for (int i = 0; i < 200; ++i) show["timeline"].push_back(media_item(new_song));
    op.path_answers.push_back(folder.write("next.mvprj", dump_json_text(show)));
    action("project_open")->trigger();

    ASSERT_TRUE(op.messages.empty());
    EXPECT_TRUE(timeline_item_widgets.empty());
    // The rows are already out of the map, but their buttons may still await deletion, hence the
    // null check.
    for (const QPointer<QPushButton>& button : old_row_buttons)
        if (button) button->click();
    click_through_window(window, old_add);
    EXPECT_EQ(acted_on, std::vector<int>{});
    EXPECT_EQ(added, std::vector<std::string>{});

    // The new rows in view come first, before the old rows are all deleted, and the
    // library's while the timeline list still grows.
    ASSERT_TRUE(process_turns_until([] { return !timeline_item_widgets.empty(); }));
    EXPECT_TRUE(std::any_of(old_row_buttons.begin(), old_row_buttons.end(), [](const auto& button) { return !button.isNull(); }));
    ASSERT_TRUE(process_turns_until([&] {
        return find_button(window_widgets.frame_media_content_main, lang_text("media_add_to_timeline")) != nullptr;
    }));
    EXPECT_TRUE(ui::is_timeline_list_growing());
    ASSERT_TRUE(process_events_until([] {
        return !ui::is_timeline_build_pending() && !ui::is_media_list_build_pending() && timeline_item_widgets.size() == 200;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QPushButton>& button : old_row_buttons) EXPECT_TRUE(button.isNull());
    EXPECT_TRUE(old_library_button.isNull());
    QPushButton* new_add = find_button(window_widgets.frame_media_content_main, lang_text("media_add_to_timeline"));
    ASSERT_NE(new_add, nullptr);
    // The same kind of click that did nothing on the old button must work here, which shows that
    // the earlier empty result was not a click that missed.
    click_through_window(window, new_add);
    EXPECT_EQ(added, std::vector<std::string>{new_song});
    for (QPushButton* button : timeline_item_widgets.at(40).item->findChildren<QPushButton*>()) button->click();
    EXPECT_FALSE(acted_on.empty());
    // The number of recording buttons in a row is left open: three calls must give {40, 40, 40}.
    // The check above is needed because an empty list would match too.
    EXPECT_EQ(acted_on, std::vector<int>(acted_on.size(), 40));
}

class closing_test : public project_menu_test {
protected:
    void TearDown() override {
        stop_unsaved_change_tracking();
        project_menu_test::TearDown();
        // Closing sets this global flag, which would otherwise stay set for later tests in the
        // same process.
        app_state.closing.store(false);
        media_state.queue.clear();
        audio_meter_state.queue.clear();
        // Closing asked the application loop to end while none ran; a short run takes
        // that request, so later dialogs stay open.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        // The timer is queued before exec(), so this run ends by itself even if no earlier request
        // stops it.
        QCoreApplication::exec();
    }
};

TEST_F(closing_test, closing_the_window_with_unsaved_changes_asks_first) {
    // Tracking starts before the timeline changes, so that the change counts as unsaved and the
    // title gets its "*".
    start_unsaved_change_tracking();
    set_timeline({control_item("wait_click")});
    ui::refresh_timeline();
    process_posted_events();
    EXPECT_EQ(window->windowTitle().toStdString(), "*無題 - Marivell");

    scripted_operator op;
    operator_scope scope(op);
    // Cancel, from the window manager while another dialog is open.
    op.choice_answers = {2};
    // The inner timer is queued before box.exec() blocks, so it fires inside the box's own loop,
    // with the box open. Closing the box there lets exec() return; otherwise the test would hang.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            window->close();
            if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        QMessageBox box(QMessageBox::Information, "t", "a dialog", QMessageBox::Ok, window);
        box.exec();
    });
    process_posted_events();
    process_events_until([&] { return !op.messages.empty(); }, std::chrono::milliseconds(2000));
    // Exactly one question: the close request made over another dialog must not ask twice.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "choice");
    EXPECT_FALSE(app_state.closing.load());   // the close was refused

    // Discard closes.
    op.choice_answers = {1};
    QPointer<main_window> watched(window);
    window->close();
    EXPECT_TRUE(app_state.closing.load());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Keeps the fixture from holding a pointer to the deleted window during teardown.
    if (watched.isNull()) window = nullptr;
}

}  // namespace
}  // namespace marivell::test
