/*
 * Delivers jobs through the event loop of the thread that owns context_, so posting returns
 * without waiting for the job. Delayed and repeating jobs first hop to that thread and start a Qt
 * timer there. The timer and the returned handle share one TimerControl, which is checked at each
 * timeout.
 */
#include "OrvaneExtender/QtMainQueue.hpp"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace orvane::app {

namespace {

// Rounds up so that a timer is not set shorter than asked: 1.2 ms becomes 2. Negative delays
// become 0, and long ones are capped at the largest int.
int milliseconds(Duration delay) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero())).count();
    return static_cast<int>(std::min<long long>(ms, 0x7fffffff));
}

}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Job job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

TimerHandle QtMainQueue::postAfter(Duration delay, Job job) {
    auto control = std::make_shared<TimerControl>();
    QObject* context = context_.get();
    const int ms = milliseconds(delay);
    // Qt timers belong to the thread that starts them: start this one on the main thread.
    QMetaObject::invokeMethod(
        context,
        [context, ms, control, job = std::move(job)] {
            QTimer::singleShot(ms, Qt::PreciseTimer, context, [control, job] {
                if (!control->isCancelled()) {
                    job();
                }
            });
        },
        Qt::QueuedConnection);
    return TimerHandle(control);
}

TimerHandle QtMainQueue::postRepeating(Duration interval, Job job) {
    auto control = std::make_shared<TimerControl>();
    QObject* context = context_.get();
    // A Qt timer with interval 0 fires on every pass of the event loop, so 1 ms is the least.
    const int ms = std::max(1, milliseconds(interval));
    QMetaObject::invokeMethod(
        context,
        [context, ms, control, job = std::move(job)] {
            auto* timer = new QTimer(context);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(ms);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, control, job] {
                if (control->isCancelled()) {
                    // A cancelled timer goes at its next timeout, and by deleteLater, since its
                    // own signal is still being delivered.
                    timer->deleteLater();
                    return;
                }
                job();
            });
            timer->start();
        },
        Qt::QueuedConnection);
    return TimerHandle(control);
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace orvane::app
