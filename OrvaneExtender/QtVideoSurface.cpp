#include "OrvaneExtender/QtVideoSurface.hpp"

#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::app {

QtVideoSurface::QtVideoSurface(PictureObserver observer)
    : observer_(std::move(observer)), mainContext_(std::make_unique<QObject>()) {}

QtVideoSurface::~QtVideoSurface() = default;

void QtVideoSurface::show(std::shared_ptr<const PixelBuffer> picture) {
    if (picture && observer_) {
        observer_(*picture);
    }
    {
        std::lock_guard lock(mutex_);
        if (status_ == VideoSurfaceStatus::failed) {
            return;
        }
        picture_ = std::move(picture);
        ++generation_;
        status_ = VideoSurfaceStatus::rendering;
    }
    requestRepaint();
}

VideoSurfaceStatus QtVideoSurface::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Resets only the status; the picture stays on screen, so no repaint is needed.
void QtVideoSurface::flush() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::unknown;
}

void QtVideoSurface::flushAndRemoveImage() {
    {
        std::lock_guard lock(mutex_);
        status_ = VideoSurfaceStatus::unknown;
        picture_.reset();
        ++generation_;
    }
    requestRepaint();
}

void QtVideoSurface::attach(QWidget* view) {
    view_ = view;
    repaintPending_.store(false);
}

// Both values are copied under one lock, so the generation belongs to the picture returned with
// it.
QtVideoSurface::Shown QtVideoSurface::shown() const {
    std::lock_guard lock(mutex_);
    return {picture_, generation_};
}

void QtVideoSurface::requestRepaint() {
    // A repaint still waiting draws the newest picture anyway: ask for no second one.
    if (repaintPending_.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        mainContext_.get(),
        [this] {
            if (view_) {
                view_->update();
            } else {
                // No view will paint and clear the flag, so it is cleared here; otherwise later
                // requests would be dropped.
                repaintPending_.store(false);
            }
        },
        Qt::QueuedConnection);
}

namespace {

// Whether an OpenGL renderer's name (GL_RENDERER) is one of Mesa's rasterizers on the CPU.
bool isSoftwareRenderer(const QString& renderer) {
    for (const char* rasterizer : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
        if (renderer.contains(QLatin1String(rasterizer), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

}  // namespace

VideoPath chooseVideoPath() {
    static const VideoPath chosen = [] {
        if (qEnvironmentVariable("ORVANE_VIDEO") == QLatin1String("software")) {
            kitLog(LogLevel::defaultLevel, "video: software path (libyuv), as ORVANE_VIDEO asks");
            return VideoPath::software;
        }
        QOpenGLContext context;
        QOffscreenSurface probe;
        probe.create();
        if (!context.create() || !probe.isValid() || !context.makeCurrent(&probe)) {
            kitLog(LogLevel::defaultLevel, "video: software path (libyuv): no OpenGL context here");
            return VideoPath::software;
        }
        const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QString name = QString::fromUtf8(renderer ? renderer : "unknown renderer");
        context.doneCurrent();
        // Mesa's rasterizers on the CPU take longer than libyuv and a plain copy (at 1080p on llvmpipe
        // the window added some 100 ms and showed a third of the pictures), and their threads take
        // cores from the decoder.
        if (isSoftwareRenderer(name)) {
            kitLog(LogLevel::defaultLevel, "video: software path (libyuv): OpenGL draws on the CPU here (%s)",
                   qPrintable(name));
            return VideoPath::software;
        }
        kitLog(LogLevel::defaultLevel, "video: OpenGL path (%s)", qPrintable(name));
        return VideoPath::openGL;
    }();
    return chosen;
}

}  // namespace orvane::app
