/*
 * Puts the program's messages and questions to the operator as Qt dialogs: message boxes, choices,
 * text and number entry, file and folder choosers, and a progress window. A question blocks its
 * caller in a nested event loop and comes back as plain std values, with an empty optional, an
 * empty list or the escape index standing for a cancel. Number questions loop through
 * ask_checked() with one of the two parse functions until the text is accepted or the operator
 * gives up. The progress window instead returns at once and is driven by its holder through
 * update() and close(). Since all of this creates widgets, it belongs on the GUI thread.
 */
#include "ui/qt_operator.h"

#include "catalogue/catalogue.h"
#include "timeline/position_input.h"
#include "ui/ui_support.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marivell {

namespace {

// A box or dialog opens over a visible window, so that it is centred on what the operator
// sees and assistive tools announce it: the active modal dialog, else the active window,
// else the main window. A dialog that has just closed (hidden, not yet destroyed) never
// serves; only before the main window is first shown is it taken while hidden.
QWidget* dialog_parent() {
    QWidget* root = window_widgets.root.data();
    for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow(), root}) {
        if (candidate && candidate->isVisible()) return candidate->window();
    }
    // Reached when nothing is visible. With no main window either this is null, and the dialog
    // opens without a parent.
    return root;
}

// A push button of a dialog of our own; Enter in an entry never presses it by default.
QPushButton* make_dialog_button(QDialog& dialog, const std::string& text) {
    auto* button = new QPushButton(&dialog);
    set_widget_text(button, text);
    // QDialog makes its push buttons auto-default, and Enter would then click one of them. The
    // dialogs with an entry connect its returnPressed to accept() instead, so Enter has one route
    // only.
    button->setAutoDefault(false);
    return button;
}

// A prompt may carry a file or display name: the input dialog shows it as plain text.
void set_plain_prompt(QInputDialog& dialog, const std::string& prompt) {
    dialog.setLabelText(qstr(prompt));
    // The input dialog creates its label when a label text is first set, so the search must come
    // after setLabelText(); before it there would be no label to switch to plain text.
    for (QLabel* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// Returns only once the box is closed. Timers and queued calls go on running meanwhile, so a
// caller must not count on shared state being unchanged afterwards. The plain format keeps a name
// such as "<b>a" from being read as markup.
void show_plain_message(QMessageBox::Icon icon, const std::string& title, const std::string& text) {
    QMessageBox box(icon, qstr(title), qstr(text), QMessageBox::Ok, dialog_parent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A one-line text dialog that stays open until `accept` takes the text or the operator
// cancels; a refused text shows `refuse`'s warning and the dialog opens again with it.
template <typename Result>
std::optional<Result> ask_checked(const std::string& title, const std::string& prompt, const std::string& initial,
                                  const std::function<std::optional<Result>(const std::string&)>& accept,
                                  const std::string& refused_message) {
    // Carries the operator's last text from one round to the next, so a refused answer can be
    // corrected rather than typed again.
    std::string text = initial;
    while (true) {
        QInputDialog dialog(dialog_parent());
        dialog.setWindowTitle(qstr(title));
        set_plain_prompt(dialog, prompt);
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setTextValue(qstr(text));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        text = to_std(dialog.textValue());
        // Tests whether there is a result, not its value: an accepted 0 or 0.0 ends the loop like
        // any other answer.
        if (auto result = accept(text)) return result;
        // The input dialog still exists here but is hidden, which is why dialog_parent() looks at
        // visibility: the warning gets the window behind as its parent. With a range of 1 to 10,
        // "12" is refused, the warning is shown, and the next round opens with "12" in the entry.
        show_plain_message(QMessageBox::Warning, lang_get("input_dialog_error_title", "入力エラー"), refused_message);
    }
}

// A modal dialog that only the program closes: its close button and Escape do nothing.
class locked_dialog : public QDialog {
public:
    using QDialog::QDialog;
    void close_for_good() {
        // Must be set before close(), which delivers the close event within the call; with the
        // flag still false the event would be ignored and the dialog would stay.
        may_close_ = true;
        close();
    }

protected:
    // Both this and reject() have to look at the flag. Escape goes straight to reject() without a
    // close event, while QDialog::closeEvent() calls reject() on a visible dialog and refuses the
    // close if the dialog is still visible afterwards.
    void closeEvent(QCloseEvent* event) override {
        if (may_close_) {
            QDialog::closeEvent(event);
        } else {
            event->ignore();
        }
    }
    void reject() override {
        if (may_close_) QDialog::reject();
    }

private:
    bool may_close_ = false;
};

// Owns the progress window through guarded pointers: the widgets belong to Qt and may go with
// their parent window before this object does. An instance is open from its constructor until
// close(), its destructor or the loss of the dialog, and cannot be opened again.
class qt_progress_dialog : public progress_dialog {
public:
    qt_progress_dialog(const std::string& title, const std::string& text, bool cancellable) {
        auto* dialog = new locked_dialog(dialog_parent());
        dialog->setObjectName(QStringLiteral("progress_dialog"));
        // The dialog deletes itself once a close is accepted, so nothing here deletes it. An
        // ignored close leaves it alive.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(qstr(title));
        // Leaves a title bar without a close button. A close request can still arrive by other
        // ways, such as a window manager's shortcut, and locked_dialog ignores it.
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        // Blocks input to the other windows, but with show() rather than exec(): the constructor
        // returns while the dialog is up, and it is painted only when the event loop runs.
        dialog->setModal(true);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        label_ = new QLabel(dialog);
        label_->setObjectName(QStringLiteral("progress_label"));
        label_->setTextFormat(Qt::PlainText);
        label_->setText(qstr(text));
        layout->addWidget(label_);
        bar_ = new QProgressBar(dialog);
        bar_->setObjectName(QStringLiteral("progress_bar"));
        bar_->setRange(0, 100);
        bar_->setValue(0);
        bar_->setMinimumWidth(340);
        layout->addWidget(bar_);
        if (cancellable) {
            // Only this button ends the work early; the close button and Escape still do
            // nothing, so a stray key never throws away work.
            QPushButton* cancel = make_dialog_button(*dialog, lang_text("progress_cancel"));
            cancel->setObjectName(QStringLiteral("progress_cancel"));
            // The handler writes to this object, so the object must live as long as the dialog is
            // open; the destructor closes it for that reason. With the dialog as context, the
            // connection ends when the dialog is destroyed.
            QObject::connect(cancel, &QPushButton::clicked, dialog, [this, cancel] {
                // Only records the wish. The window stays open, with its button greyed as the sign
                // that the press was taken, until the holder has seen cancel_requested() and calls
                // close().
                cancel_requested_ = true;
                cancel->setEnabled(false);
            });
            layout->addWidget(cancel, 0, Qt::AlignRight);
        }
        // Ties the dialog to its layout's size hint: it follows a longer or shorter label text in
        // update(), and the operator cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        dialog_ = dialog;
        dialog->show();
    }
    // Dropping the last reference to the object takes the window away, also when the holder leaves
    // early. After an explicit close() this does nothing more.
    ~qt_progress_dialog() override { close(); }

    void update(int percent, const std::string& text) override {
        // Tests the dialog alone, since the label and the bar are its children. After close() the
        // two may still exist for a moment, as the deletion is deferred, but the dialog pointer is
        // already cleared and a late update is dropped.
        if (!dialog_) return;
        // Painted with the next turn's paint, like any change: the work runs on a worker,
        // and a repaint here painted the whole dialog on every tick of the poll.
        label_->setText(qstr(text));
        // QProgressBar ignores a value outside its range: 104 would leave the bar where it was,
        // not fill it.
        bar_->setValue(percent);
    }
    void close() override {
        // The cast holds because the constructor stores nothing but a locked_dialog here. A plain
        // close() on the pointer would be ignored by the dialog.
        if (dialog_) static_cast<locked_dialog*>(dialog_.data())->close_for_good();
        // Cleared by hand so that is_open() turns false at once, without waiting for the deferred
        // deletion.
        dialog_.clear();
    }
    bool is_open() const override { return !dialog_.isNull(); }
    bool cancel_requested() const override { return cancel_requested_; }

private:
    // Never reset, and kept apart from the widgets, so the answer can still be read after the
    // window has closed.
    bool cancel_requested_ = false;
    QPointer<QDialog> dialog_;
    QPointer<QLabel> label_;
    QPointer<QProgressBar> bar_;
};

// Uses 17 - 2 = 15 significant digits, which a decimal number survives unchanged: 0.1 gives "0.1",
// where 17 digits would give "0.10000000000000001". The text serves both as the starting value of
// an entry and in the refusal message.
std::string format_real(double value) {
    return to_std(QString::number(value, 'g', std::numeric_limits<double>::max_digits10 - 2));
}

}  // namespace

// Joins the filters in the form QFileDialog expects: labels "A" and "B" with patterns "*.a *.b"
// and "*.c" give "A (*.a *.b);;B (*.c)". The patterns are passed on unchanged, so they must
// already be separated by blanks. No filters give an empty text.
std::string build_qt_file_filter(const std::vector<file_type_filter>& filters) {
    std::string text;
    for (const auto& filter : filters) {
        if (!text.empty()) text += ";;";
        text += filter.label + " (" + filter.patterns + ")";
    }
    return text;
}

// The dialogs read what the operator typed as every other number entry does (full-width
// digits, a full-width point or minus, full-width spaces around).
std::optional<long long> parse_integer_answer(const std::string& text, long long min, long long max) {
    bool ok = false;
    const long long value = qstr(normalize_insert_position_text(text)).toLongLong(&ok);
    // `ok` is false for an empty text, a fraction such as "3.5" or a number too large for long
    // long. Both bounds are allowed values.
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> parse_real_answer(const std::string& text, double min, double max) {
    bool ok = false;
    const double value = qstr(normalize_insert_position_text(text)).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < min || value > max) return std::nullopt;
    return value;
}

void qt_operator::show_info(const std::string& title, const std::string& text) {
    show_plain_message(QMessageBox::Information, title, text);
}

void qt_operator::show_warning(const std::string& title, const std::string& text) {
    show_plain_message(QMessageBox::Warning, title, text);
}

bool qt_operator::ask_yes_no(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, qstr(title), qstr(text), QMessageBox::Yes | QMessageBox::No,
                    dialog_parent());
    box.setTextFormat(Qt::PlainText);
    // Escape and closing the box count as No, since that is the only button with a rejecting role.
    return box.exec() == QMessageBox::Yes;
}

// The result is an index into `buttons`. It is `escape_index` when none of them was clicked, even
// if that index is outside the list, so a caller can pass such a value only if it handles it
// coming back.
size_t qt_operator::ask_choice(const std::string& title, const std::string& text,
                               const std::vector<std::string>& buttons, size_t escape_index) {
    QMessageBox box(QMessageBox::Question, qstr(title), qstr(text), QMessageBox::NoButton, dialog_parent());
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> added;
    for (const auto& label : buttons) {
        QString caption = qstr(label);
        // A single & in a button's text marks a shortcut letter and is not drawn; doubled, "A & B"
        // appears as written.
        caption.replace('&', QStringLiteral("&&"));
        // Kept in the order of `buttons`, because the platform may arrange them differently on
        // screen: the index comes from here, not from the position.
        added.push_back(box.addButton(caption, QMessageBox::ActionRole));
    }
    if (!added.empty()) box.setDefaultButton(added.front());
    // With several buttons of the same role the box cannot work out which one Escape stands for,
    // so it has to be named.
    if (escape_index < added.size()) box.setEscapeButton(added[escape_index]);
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return i;
    return escape_index;
}

std::optional<std::string> qt_operator::ask_string(const std::string& title, const std::string& prompt,
                                                   const std::string& initial) {
    QInputDialog dialog(dialog_parent());
    dialog.setWindowTitle(qstr(title));
    set_plain_prompt(dialog, prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(qstr(initial));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // An empty text that was confirmed comes back as an empty string; only a cancel gives nullopt.
    return to_std(dialog.textValue());
}

std::optional<long long> qt_operator::ask_integer(const std::string& title, const std::string& prompt,
                                                  long long initial, long long min, long long max) {
    // A starting value outside the range is left out: with 1 to 10, 5 is offered as "5" but 0
    // opens an empty entry.
    const std::string start = initial >= min && initial <= max ? std::to_string(initial) : std::string();
    const std::string message =
        format_text(lang_get("input_integer_error_message", "{} から {} までの整数を入力してください。"), min, max);
    return ask_checked<long long>(
        title, prompt, start, [min, max](const std::string& text) { return parse_integer_answer(text, min, max); },
        message);
}

std::optional<double> qt_operator::ask_real(const std::string& title, const std::string& prompt, double initial,
                                            double min, double max) {
    // The finite check matters when `max` is infinite: an infinite starting value would pass the
    // comparisons, yet parse_real_answer() would refuse its text.
    const std::string start =
        std::isfinite(initial) && initial >= min && initial <= max ? format_real(initial) : std::string();
    // An infinite `max` means no upper limit, and the message then names the minimum alone.
    const std::string message =
        std::isfinite(max)
            ? format_text(lang_get("input_real_range_error_message", "{} から {} までの数値を入力してください。"),
                          format_real(min), format_real(max))
            : format_text(lang_get("input_real_error_message", "{} 以上の数値を入力してください。"), format_real(min));
    return ask_checked<double>(
        title, prompt, start, [min, max](const std::string& text) { return parse_real_answer(text, min, max); },
        message);
}

// Goes through choose_open_files_in(), so a change to that dialog reaches this call as well.
std::vector<std::string> qt_operator::choose_open_files(const std::string& title,
                                                        const std::vector<file_type_filter>& filters) {
    return choose_open_files_in("", title, filters);
}

std::optional<std::string> qt_operator::choose_open_file(const std::string& title,
                                                         const std::vector<file_type_filter>& filters) {
    return choose_open_file_in("", title, filters);
}

// Makes the same Qt call as choose_open_file_in() without going through it: a change to one has to
// be repeated in the other.
std::optional<std::string> qt_operator::choose_open_file_from(const std::string& title,
                                                              const std::vector<file_type_filter>& filters,
                                                              const std::string& start_folder) {
    QString path = QFileDialog::getOpenFileName(dialog_parent(), qstr(title), qstr(start_folder),
                                                qstr(build_qt_file_filter(filters)));
    if (path.isEmpty()) return std::nullopt;
    return to_std(path);
}

std::optional<std::string> qt_operator::choose_save_file(const std::string& title,
                                                         const std::vector<file_type_filter>& filters,
                                                         const std::string& default_suffix,
                                                         const std::string& initial_name) {
    return choose_save_file_in("", title, filters, default_suffix, initial_name);
}

std::optional<std::string> qt_operator::choose_directory(const std::string& title) {
    return choose_directory_in("", title);
}

std::vector<std::string> qt_operator::choose_open_files_in(const std::string& folder, const std::string& title,
                                                           const std::vector<file_type_filter>& filters) {
    // Stays empty when the operator cancels; there is no separate sign for it.
    std::vector<std::string> paths;
    for (const QString& path :
         QFileDialog::getOpenFileNames(dialog_parent(), qstr(title), qstr(folder), qstr(build_qt_file_filter(filters))))
        paths.push_back(to_std(path));
    return paths;
}

std::optional<std::string> qt_operator::choose_open_file_in(const std::string& folder, const std::string& title,
                                                            const std::vector<file_type_filter>& filters) {
    QString path =
        QFileDialog::getOpenFileName(dialog_parent(), qstr(title), qstr(folder), qstr(build_qt_file_filter(filters)));
    if (path.isEmpty()) return std::nullopt;
    return to_std(path);
}

std::optional<std::string> qt_operator::choose_save_file_in(const std::string& folder, const std::string& title,
                                                            const std::vector<file_type_filter>& filters,
                                                            const std::string& default_suffix,
                                                            const std::string& initial_name) {
    // Built as an object rather than through getSaveFileName(), which has no parameter for a
    // default suffix.
    QFileDialog dialog(dialog_parent(), qstr(title), qstr(folder), qstr(build_qt_file_filter(filters)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = qstr(default_suffix);
    // "txt" and ".txt" mean the same here, and a lone "." sets no suffix. With "txt", a typed
    // "list" comes back as "list.txt".
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!initial_name.empty()) dialog.selectFile(qstr(initial_name));
    // The second test guards first(), which must not be called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return to_std(dialog.selectedFiles().first());
}

std::optional<std::string> qt_operator::choose_directory_in(const std::string& folder, const std::string& title) {
    QString path = QFileDialog::getExistingDirectory(dialog_parent(), qstr(title), qstr(folder));
    if (path.isEmpty()) return std::nullopt;
    return to_std(path);
}

// Hands back the text as typed, without checking it: reading it and dealing with a bad or empty
// one is up to the caller.
std::optional<std::string> qt_operator::ask_timeline_target_text(const std::string& title, const std::string& prompt,
                                                                 const std::string& action_label) {
    QDialog dialog(dialog_parent());
    dialog.setWindowTitle(qstr(title));
    auto* grid = new QGridLayout(&dialog);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    QLabel* label = make_plain_label(prompt, &dialog, dialog.palette().color(QPalette::WindowText));
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, 2);
    auto* entry = new QLineEdit(&dialog);
    entry->setAccessibleName(qstr(prompt));
    // Room for about 24 average characters plus 12 pixels: at 7 pixels a character, 7 * 24 + 12 =
    // 180.
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 24 + 12);
    grid->addWidget(entry, 1, 0, 1, 2);
    auto* action = make_dialog_button(dialog, action_label);
    auto* cancel = make_dialog_button(dialog, lang_text("timeline_insert_cancel"));
    grid->addWidget(action, 2, 0, Qt::AlignRight);
    grid->addWidget(cancel, 2, 1, Qt::AlignLeft);
    QObject::connect(action, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(entry, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Has to follow the last widget and text, because the size hint is taken once and the dialog
    // keeps that size.
    dialog.setFixedSize(dialog.sizeHint());
    entry->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return to_std(entry->text());
}

// The window is already shown when this returns. The caller must keep the pointer for as long as
// the work runs, since releasing the last one closes the window.
std::shared_ptr<progress_dialog> qt_operator::open_progress_dialog(const std::string& title, const std::string& text,
                                                                  bool cancellable) {
    return std::make_shared<qt_progress_dialog>(title, text, cancellable);
}

std::optional<timeline_jump_answer> qt_operator::ask_timeline_jump() {
    QDialog dialog(dialog_parent());
    dialog.setWindowTitle(qstr(lang_text("timeline_jump_title")));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    const QColor text_color = dialog.palette().color(QPalette::WindowText);
    layout->addWidget(make_plain_label(lang_text("timeline_jump_dialog_prompt"), &dialog, text_color));
    auto* modes = new QHBoxLayout();
    // The two radio buttons exclude each other without a button group because they share the
    // dialog as parent. One of them is checked from the start, so looking at `by_id` alone settles
    // the mode at the end.
    auto* by_time = new QRadioButton(&dialog);
    set_widget_text(by_time, lang_text("timeline_jump_mode_time"));
    by_time->setChecked(true);
    auto* by_id = new QRadioButton(&dialog);
    set_widget_text(by_id, lang_text("timeline_jump_mode_id"));
    modes->addWidget(by_time);
    modes->addWidget(by_id);
    modes->addStretch(1);
    layout->addLayout(modes);
    layout->addWidget(make_plain_label(lang_text("timeline_jump_value_label"), &dialog, text_color));
    auto* entry = new QLineEdit(&dialog);
    entry->setAccessibleName(qstr(lang_text("timeline_jump_value_label")));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 28 + 12);
    layout->addWidget(entry);
    auto* buttons = new QHBoxLayout();
    auto* jump = make_dialog_button(dialog, lang_text("timeline_tool_jump"));
    auto* cancel = make_dialog_button(dialog, lang_text("timeline_insert_cancel"));
    buttons->addWidget(jump);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(jump, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(entry, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.setFixedSize(dialog.sizeHint());
    entry->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The text is passed on unchecked together with the mode, which decides how the caller has to
    // read it.
    return timeline_jump_answer{by_id->isChecked() ? jump_by::id : jump_by::time, to_std(entry->text())};
}

std::optional<std::string> qt_operator::ask_effect_label(const std::vector<std::string>& labels,
                                                         const std::string& initial_label) {
    QDialog dialog(dialog_parent());
    dialog.setWindowTitle(qstr(lang_text("timeline_effect_title")));
    auto* grid = new QGridLayout(&dialog);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    const QColor text_color = dialog.palette().color(QPalette::WindowText);

    // One column; the spacing of each row is set by its own margins.
    auto add_row = [&](int row, QWidget* widget, const QMargins& margins, Qt::Alignment alignment) {
        // The grid has no spacing of its own, so the gaps come from adjoining margins: 8 + 0 below
        // the prompt, 0 + 12 below the list and 6 + 0 between the buttons. A change to one row's
        // margins moves its neighbours.
        auto* cell = new QVBoxLayout();
        cell->setContentsMargins(margins);
        cell->addWidget(widget, 0, alignment);
        grid->addLayout(cell, row, 0);
    };
    QLabel* prompt = make_plain_label(lang_text("timeline_effect_prompt"), &dialog, text_color);
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_row(0, prompt, QMargins(12, 12, 12, 8), Qt::AlignLeft);

    auto* choices = new QComboBox(&dialog);
    choices->setObjectName(QStringLiteral("combo_timeline_effect"));
    choices->setEditable(false);
    for (const std::string& label : labels) choices->addItem(qstr(label));
    // findText() gives -1 for a label not in the list, which becomes 0, the first entry. The match
    // is exact, including case.
    choices->setCurrentIndex(std::max(0, choices->findText(qstr(initial_label), Qt::MatchExactly)));
    choices->setMinimumWidth(choices->fontMetrics().averageCharWidth() * 24 + 24);
    choices->setAccessibleName(qstr(lang_text("timeline_effect_prompt")));
    // No alignment lets the list fill the width of the cell, while the aligned buttons keep their
    // own size at the right.
    add_row(1, choices, QMargins(12, 0, 12, 0), {});

    auto* confirm = make_dialog_button(dialog, lang_text("timeline_effect_button"));
    confirm->setObjectName(QStringLiteral("button_timeline_effect_apply"));
    add_row(2, confirm, QMargins(12, 12, 12, 6), Qt::AlignRight);
    auto* cancel = make_dialog_button(dialog, lang_text("timeline_insert_cancel"));
    cancel->setObjectName(QStringLiteral("button_timeline_effect_cancel"));
    add_row(3, cancel, QMargins(12, 0, 12, 12), Qt::AlignRight);

    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.setFixedSize(dialog.sizeHint());
    choices->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Returns the label, not its position: two equal labels could not be told apart, and an empty
    // list that is confirmed gives an empty string.
    return to_std(choices->currentText());
}

}  // namespace marivell
