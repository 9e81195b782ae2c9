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

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace marivell::test {
namespace {

class project_menu_test : public window_fixture {
protected:
    void SetUp() override { open_window(); }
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
    op.path_answers.push_back(folder.path() + "/本番");
    action("project_save")->trigger();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/本番.mvprj"));
    EXPECT_EQ(window->windowTitle().toStdString(), "本番 - Marivell");

    action("project_new")->trigger();
    EXPECT_EQ(window->windowTitle().toStdString(), "無題 - Marivell");
    EXPECT_FALSE(project_state.current_project_path);
}

TEST_F(project_menu_test, the_relink_button_is_enabled_for_a_missing_clip_while_unlocked) {
    const std::string present = folder.path() + "/here.wav";
    { std::ofstream(present) << "x"; }
    cache_metadata(present, 2.0);
    cache_metadata(folder.path() + "/lost.wav", 2.0);
    set_timeline({media_item(present), media_item(folder.path() + "/lost.wav"), control_item("wait_click")});
    ui::refresh_timeline();
    QWidget* relink = find("button_timeline_detail_relink");
    select_timeline_clip(1);
    EXPECT_FALSE(relink->isEnabled());
    select_timeline_clip(2);
    EXPECT_TRUE(relink->isEnabled());
    set_timeline_locked(true);
    EXPECT_FALSE(relink->isEnabled());
    set_timeline_locked(false);

    const std::string replacement = folder.path() + "/found.wav";
    { std::ofstream(replacement) << "x"; }
    cache_metadata(replacement, 2.0);
    scripted_operator op;
    operator_scope scope(op);
    op.path_answers.push_back(replacement);
    select_timeline_clip(2);
    static_cast<QPushButton*>(relink)->click();
    std::lock_guard guard(project_guard());
    EXPECT_EQ(get_item_path(project.timeline[1]), replacement);
}

TEST_F(project_menu_test, the_progress_dialog_stays_until_the_program_closes_it) {
    qt_operator op;
    auto dialog = op.open_progress_dialog("プロジェクト書き出し", "書き出しの準備をしています...", false);
    auto* widget = window->findChild<QDialog*>(QStringLiteral("progress_dialog"));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isModal());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle().toStdString(), "プロジェクト書き出し");
    auto* bar = widget->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    auto* label = widget->findChild<QLabel*>(QStringLiteral("progress_label"));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_GE(bar->width(), 340);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    dialog->update(50, "メディアを追加しています: <b>a.mp3</b>");
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text().toStdString(), "メディアを追加しています: <b>a.mp3</b>");

    // Neither the close button nor Escape ends it.
    widget->close();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &escape);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(dialog->is_open());

    dialog->close();
    EXPECT_FALSE(dialog->is_open());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("progress_dialog")), nullptr);

    // Only a cancellable one has a cancel button; pressing it asks the work to stop, and
    // the dialog stays until the program closes it.
    EXPECT_FALSE(dialog->cancel_requested());
    auto cancellable = op.open_progress_dialog("メディアの確認", "ファイルを確認しています: 0 / 3", true);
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
        std::ofstream(folder.path() + "/bundle.zip", std::ios::binary)
            << build_zip({{"project.mvprj", R"({"loaded_files": ["media/a.wav"]})"}, {"media/a.wav", "a"}});
    }
    action("project_open")->trigger();
    ASSERT_TRUE(op.messages.empty());
    ASSERT_TRUE(project_state.bundle_temp_dir);

    op.path_answers.push_back(folder.path() + "/show");
    action("project_save")->trigger();
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(op.opened, 1);
    EXPECT_EQ(window->windowTitle().toStdString(), "show - Marivell");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("progress_dialog")), nullptr);
    EXPECT_EQ(read_file_bytes(folder.path() + "/show_media/a.wav"), "a");
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(project.loaded_files, std::vector<std::string>{folder.path() + "/show_media/a.wav"});
    }
    action("project_new")->trigger();
    EXPECT_FALSE(project_state.bundle_temp_dir);
}

class closing_test : public project_menu_test {
protected:
    void TearDown() override {
        stop_unsaved_change_tracking();
        project_menu_test::TearDown();
        app_state.closing.store(false);
        media_state.queue.clear();
        audio_meter_state.queue.clear();
        // Closing asked the application loop to end while none ran; a short run takes
        // that request, so later dialogs stay open.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

TEST_F(closing_test, closing_the_window_with_unsaved_changes_asks_first) {
    start_unsaved_change_tracking();
    set_timeline({control_item("wait_click")});
    ui::refresh_timeline();
    process_posted_events();
    EXPECT_EQ(window->windowTitle().toStdString(), "*無題 - Marivell");

    scripted_operator op;
    operator_scope scope(op);
    // Cancel, from the window manager while another dialog is open.
    op.choice_answers = {2};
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
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "choice");
    EXPECT_FALSE(app_state.closing.load());   // the close was refused

    // Discard closes.
    op.choice_answers = {1};
    QPointer<main_window> watched(window);
    window->close();
    EXPECT_TRUE(app_state.closing.load());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (watched.isNull()) window = nullptr;
}

}  // namespace
}  // namespace marivell::test
