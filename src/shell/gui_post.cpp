#include "shell/gui_post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace marivell {

namespace {
// Created on the GUI thread and never destroyed, so a late post from a worker never
// reaches a dead object.
std::atomic<QObject*> gui_context{nullptr};
}  // namespace

void init_gui_poster() {
    if (gui_context.load()) return;
    gui_context.store(new QObject());
}

bool post_to_gui(std::function<void()> call) {
    QObject* context = gui_context.load();
    if (!context || !QCoreApplication::instance()) return false;
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    return true;
}

bool post_to_gui_after(std::chrono::milliseconds delay, std::function<void()> call) {
    QObject* context = gui_context.load();
    if (!context || !QCoreApplication::instance()) return false;
    // The timer is started on the GUI thread, where the context lives.
    QMetaObject::invokeMethod(
        context,
        [context, delay, call = std::move(call)]() mutable { QTimer::singleShot(delay, context, std::move(call)); },
        Qt::QueuedConnection);
    return true;
}

void deliver_posted_gui_calls() {
    QObject* context = gui_context.load();
    if (!context || !on_gui_thread()) return;
    QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
}

bool on_gui_thread() {
    QObject* context = gui_context.load();
    return context && context->thread() == QThread::currentThread();
}

}  // namespace marivell
