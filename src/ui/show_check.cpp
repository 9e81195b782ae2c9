// The pre-show check during a show: it runs on a worker of its own while transport, pon
// buttons, keys and the list go on working; the status line counts the files checked, a
// menu entry cancels it, and its result opens in a window of its own that takes neither
// the input nor the keyboard focus from the main window.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "project/missing_media.h"
#include "project/pre_show_check.h"
#include "ui/window_widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>

namespace marivell::ui {

namespace {

struct show_check_record {
    std::optional<std::pair<long long, long long>> progress;   // checked, in all; nothing: no check runs
    QPointer<QAction> cancel_entry;
    QPointer<QDialog> result_window;
};

// GUI thread only.
show_check_record show_check;

void update_cancel_entry() {
    QAction* entry = show_check.cancel_entry;
    if (!entry) return;
    entry->setEnabled(is_pre_show_check_running());
    // The entry is in its menu only in show mode: without it the menu is as it always was.
    auto* menu = qobject_cast<QMenu*>(entry->parent());
    if (!menu) return;
    const bool listed = menu->actions().contains(entry);
    if (is_show_mode_on() && !listed) menu->addAction(entry);
    if (!is_show_mode_on() && listed) menu->removeAction(entry);
}

void relink_found_files(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) relink_missing_media_path(path);
}

QPushButton* add_window_button(QDialog* window, QBoxLayout* row, const char* name, const std::string& text) {
    auto* button = new QPushButton(window);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    set_widget_text(button, text);
    row->addWidget(button);
    return button;
}

// The result, in a window of its own that leaves the main window as it is: not modal, and
// not made active, so that Space and Escape still reach the show.
void open_result_window(const pre_show_report& report) {
    if (QDialog* old = show_check.result_window) old->close();
    auto* window = new QDialog(window_widgets.root, Qt::Tool);
    window->setObjectName(QStringLiteral("pre_show_check_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setModal(false);
    window->setWindowTitle(qstr(lang_get("pre_show_check_title", "本番前チェック")));
    auto* column = new QVBoxLayout(window);
    auto* scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    auto* text = new QLabel(scroll);
    text->setObjectName(QStringLiteral("label_pre_show_check_result"));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    set_widget_text(text, build_pre_show_report_text(report));
    scroll->setWidget(text);
    column->addWidget(scroll, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    const std::vector<std::string> replaceable = get_replaceable_paths(report);
    if (!replaceable.empty()) {
        QPushButton* relink = add_window_button(window, row, "button_pre_show_check_relink",
                                                lang_get("pre_show_check_relink", "不足メディアを差し替え"));
        QObject::connect(relink, &QPushButton::clicked, window, [replaceable] { relink_found_files(replaceable); });
    }
    QPushButton* close = add_window_button(window, row, "button_pre_show_check_close",
                                           lang_get("pre_show_check_close", "閉じる"));
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    column->addLayout(row);
    window->resize(560, 360);
    show_check.result_window = window;
    window->show();
}

void on_check_progress(long long checked, long long total) {
    show_check.progress = std::make_pair(checked, total);
    update_cancel_entry();
    update_timeline_tools_state();
}

void on_check_done(const pre_show_report& report) {
    show_check.progress.reset();
    update_cancel_entry();
    // The findings go on the rows and the pon buttons.
    refresh_timeline();
    refresh_pon_buttons();
    update_timeline_tools_state();
    open_result_window(report);
}

}  // namespace

void place_pre_show_check_cancel() { update_cancel_entry(); }

void run_pre_show_check_for_window() {
    if (!is_show_mode_on()) {
        run_pre_show_check();
        return;
    }
    start_pre_show_check_in_background({on_check_progress, on_check_done});
    update_cancel_entry();
}

void install_pre_show_check_cancel(QAction* entry) {
    show_check = show_check_record{};
    show_check.cancel_entry = entry;
    if (!entry) return;
    // Connected to the entry itself: a menu drops the connections it holds to an entry that
    // leaves it.
    QObject::connect(entry, &QAction::triggered, entry, [] {
        cancel_pre_show_check();
        show_check.progress.reset();
        update_cancel_entry();
        update_timeline_tools_state();
    });
    update_cancel_entry();
}

std::string build_pre_show_check_status_text() {
    if (!show_check.progress || !is_pre_show_check_running()) return {};
    return " | " + format_text(lang_get("pre_show_check_status", "チェック中 {}/{}"),
                               std::to_string(show_check.progress->first), std::to_string(show_check.progress->second));
}

}  // namespace marivell::ui
