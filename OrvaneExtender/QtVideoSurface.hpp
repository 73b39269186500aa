// The monitor's on-screen video: the decoder puts each picture here from its own thread, and the view
// that shows the surface is asked, on the main thread, for one repaint per new picture. The view
// reads the picture by reference; nothing is copied on the way.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/VideoSurface.hpp"

namespace orvane::app {

class QtVideoSurface final : public VideoSurface {
  public:
    // Sees each picture on the decoder's thread before it is shown (for measurements from outside).
    using PictureObserver = std::function<void(const PixelBuffer&)>;

    // Made on the main thread.
    explicit QtVideoSurface(PictureObserver observer = {});
    ~QtVideoSurface() override;

    void show(std::shared_ptr<const PixelBuffer> picture) override;
    VideoSurfaceStatus status() const override;
    void flush() override;
    void flushAndRemoveImage() override;

    // The view to repaint (main thread); one at a time, a later one replaces it.
    void attach(QWidget* view);
    // What to draw now (any thread): the picture, none once removed, and a count of every picture
    // shown and every removal, by which a view tells whether it has drawn this one already (the
    // decoder's pool hands the same buffers out again).
    struct Shown {
        std::shared_ptr<const PixelBuffer> picture;
        std::uint64_t generation = 0;
    };
    Shown shown() const;
    // Marks the last repaint request as served (main thread, from the view's paint).
    void painted() { repaintPending_.store(false); }

  private:
    void requestRepaint();

    const PictureObserver observer_;
    mutable std::mutex mutex_;
    std::shared_ptr<const PixelBuffer> picture_;
    std::uint64_t generation_ = 0;
    VideoSurfaceStatus status_ = VideoSurfaceStatus::unknown;
    std::atomic<bool> repaintPending_{false};
    std::unique_ptr<QObject> mainContext_;
    QPointer<QWidget> view_;
};

// How the view draws: textures and a shader where OpenGL runs on a GPU, libyuv otherwise.
enum class VideoPath { openGL, software };

// OpenGL when a context can be made on a GPU (ORVANE_VIDEO=software forces the other); logs the choice
// once.
VideoPath chooseVideoPath();

// A widget that shows the surface aspect-fit on black, drawn by the chosen path. It takes no input
// itself, so pointer and tablet events go on to its parent.
QWidget* makeVideoView(std::shared_ptr<QtVideoSurface> surface, VideoPath path, QWidget* parent);

}  // namespace orvane::app
