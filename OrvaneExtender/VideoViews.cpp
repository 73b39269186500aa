// The two ways of drawing the monitor's picture: NV12 planes uploaded as textures and converted in a
// shader, or converted to RGB by libyuv, straight into the window's backing store when the picture is
// shown at its own size, else into an image that QPainter scales.
#include <libyuv/convert_argb.h>

#include <QBackingStore>
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <latch>
#include <optional>
#include <utility>

#include "OrvaneExtender/QtVideoSurface.hpp"

namespace orvane::app {

namespace {

// Both views place the picture through this function, each in its own units: the GL view passes
// device pixels, the painter view widget coordinates.
QRectF fitted(const PixelBuffer& picture, QRectF bounds) {
    const Rect fit =
        aspectFitRect(Size{double(picture.width()), double(picture.height())},
                      Rect{Point{bounds.x(), bounds.y()}, Size{bounds.width(), bounds.height()}});
    return QRectF(fit.minX(), fit.minY(), fit.width(), fit.height());
}

// Maps the quad's positions from -1..1 to texture points from 0..1. The vertical axis is turned
// over because the picture's top row is uploaded first: position.y = 1, the top, reads row 0, and
// -1 reads the last row.
constexpr const char* vertexShader = R"(
attribute vec2 position;
varying vec2 texturePoint;
void main() {
    texturePoint = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// BT.709, video range: the colours the encoder on the other side writes.
constexpr const char* fragmentShader = R"(
varying vec2 texturePoint;
uniform sampler2D lumaPlane;
uniform sampler2D chromaPlane;
void main() {
    float y = (texture2D(lumaPlane, texturePoint).r - 16.0 / 255.0) * (255.0 / 219.0);
    vec2 c = texture2D(chromaPlane, texturePoint).ra - vec2(128.0 / 255.0);
    c *= 255.0 / 224.0;
    gl_FragColor = vec4(y + 1.5748 * c.y, y - 0.1873 * c.x - 0.4681 * c.y, y + 1.8556 * c.x, 1.0);
}
)";

constexpr GLenum unpackRowLength = 0x0CF2;  // GL_UNPACK_ROW_LENGTH, not in the ES 2 header Qt uses

// Draws the picture as one textured quad. The textures keep the last upload, so a repaint of the
// same picture, after a resize for instance, sends no pixels again.
class GLVideoView final : public QOpenGLWidget, protected QOpenGLFunctions {
  public:
    GLVideoView(std::shared_ptr<QtVideoSurface> surface, QWidget* parent)
        : QOpenGLWidget(parent), surface_(std::move(surface)) {
        surface_->attach(this);
    }
    ~GLVideoView() override {
        // GL objects can be deleted only while their context is current. Qt sees to that for
        // initializeGL and paintGL, but not for a destructor.
        makeCurrent();
        // Still zero when the widget was never shown and initializeGL never ran; the GL functions
        // are not resolved then either.
        if (textures_[0] != 0) {
            glDeleteTextures(2, textures_);
        }
        quad_.destroy();
        doneCurrent();
    }

  protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        program_.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
        program_.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
        // Takes effect at the next link, so it has to come before link(). paintGL feeds the
        // corners through attribute 0.
        program_.bindAttributeLocation("position", 0);
        program_.link();
        // In triangle strip order: bottom left, bottom right, top left, top right.
        static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        quad_.create();
        quad_.bind();
        quad_.allocate(corners, sizeof corners);
        quad_.release();
        glGenTextures(2, textures_);
        for (GLuint texture : textures_) {
            glBindTexture(GL_TEXTURE_2D, texture);
            // The default minifying filter expects mipmaps, and without them the texture would be
            // incomplete and not show the picture. Clamping keeps linear filtering from blending
            // in the opposite edge, and ES 2 asks for it when a side is not a power of two.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }

    void paintGL() override {
        // Called ahead of the early return, so the surface hears of each paint, even one that has
        // no picture to draw.
        surface_->painted();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const auto [picture, generation] = surface_->shown();
        if (!picture || !program_.isLinked()) {
            return;
        }
        // The generation tells a new picture from a repaint: with 4 uploaded, 5 is sent to the
        // textures once and then drawn from there.
        if (generation != uploaded_) {
            upload(*picture);
            uploaded_ = generation;
        }
        const qreal ratio = devicePixelRatioF();
        // glViewport counts device pixels, while width() and height() do not: a widget of 800 by
        // 600 at a ratio of 2 gives bounds of 1600 by 1200.
        const QRectF fit = fitted(*picture, QRectF(0, 0, width() * ratio, height() * ratio));
        // GL counts rows from the bottom.
        glViewport(GLint(fit.x()), GLint(height() * ratio - fit.bottom()), GLsizei(fit.width()),
                   GLsizei(fit.height()));
        program_.bind();
        // These numbers are texture units and must match the units bound below, 0 for luma and 1
        // for chroma.
        program_.setUniformValue("lumaPlane", 0);
        program_.setUniformValue("chromaPlane", 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        quad_.bind();
        program_.enableAttributeArray(0);
        program_.setAttributeBuffer(0, GL_FLOAT, 0, 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        program_.disableAttributeArray(0);
        quad_.release();
        program_.release();
        glActiveTexture(GL_TEXTURE0);
    }

  private:
    // Straight from the decoder's planes: the row lengths take the strides, so nothing is repacked.
    void upload(const PixelBuffer& picture) {
        // The default alignment of 4 would round each row up to a multiple of four bytes and so
        // read a stride of 1922 as 1924, slanting the picture.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glPixelStorei(unpackRowLength, picture.lumaStride());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, picture.width(), picture.height(), 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, picture.luma());
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        // The row length counts pixels, not bytes, and a chroma pixel is a pair of bytes: a stride
        // of 1920 bytes is 960 pixels.
        glPixelStorei(unpackRowLength, picture.chromaStride() / 2);
        // This format puts the first byte of a pair in red and the second in alpha, which is why
        // the shader reads the chroma plane as .ra.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, picture.chromaWidth(), picture.chromaHeight(), 0,
                     GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, picture.chroma());
        // These settings belong to the context, not to the texture, so the defaults are put back
        // for later uploads.
        glPixelStorei(unpackRowLength, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }

    const std::shared_ptr<QtVideoSurface> surface_;
    QOpenGLShaderProgram program_;
    QOpenGLBuffer quad_{QOpenGLBuffer::VertexBuffer};
    GLuint textures_[2] = {0, 0};
    std::uint64_t uploaded_ = 0;
};

// NV12 to 32-bit rows of B, G, R, A bytes (libyuv's ARGB, QImage's RGB32 in memory), in bands of rows
// on the pool's threads and this one: on one thread a 1080p picture takes some 1.5 ms, a 4K one 6.
void convertToRgb(const PixelBuffer& picture, std::uint8_t* rgb, int rgbStride, QThreadPool& pool) {
    constexpr int rowsPerBand = 256;  // even, as the chroma rows are shared by two
    const int bands = std::clamp(picture.height() / rowsPerBand, 1, pool.maxThreadCount() + 1);
    const int bandRows = ((picture.height() + bands - 1) / bands + 1) & ~1;  // every row, an odd last one too
    const auto band = [&](int index) {
        const int first = index * bandRows;
        const int rows = std::min(bandRows, picture.height() - first);
        if (rows <= 0) {
            return;
        }
        libyuv::NV12ToARGBMatrix(picture.luma() + std::ptrdiff_t(first) * picture.lumaStride(),
                                 picture.lumaStride(),
                                 picture.chroma() + std::ptrdiff_t(first / 2) * picture.chromaStride(),
                                 picture.chromaStride(), rgb + std::ptrdiff_t(first) * rgbStride, rgbStride,
                                 &libyuv::kYuvH709Constants, picture.width(), rows);
    };
    std::latch done(bands - 1);
    for (int index = 1; index < bands; ++index) {
        pool.start([&band, &done, index] {
            band(index);
            done.count_down();
        });
    }
    band(0);
    done.wait();
}

class SoftwareVideoView final : public QWidget {
  public:
    SoftwareVideoView(std::shared_ptr<QtVideoSurface> surface, QWidget* parent)
        : QWidget(parent), surface_(std::move(surface)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        pool_.setMaxThreadCount(3);
        pool_.setExpiryTimeout(-1);
        surface_->attach(this);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        surface_->painted();
        QPainter painter(this);
        const auto [picture, generation] = surface_->shown();
        if (!picture) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        const QRectF fit = fitted(*picture, QRectF(rect()));
        if (const auto target = unscaledTarget(painter, *picture, fit, *event)) {
            // The picture straight into the window's backing store: no image between, and black only
            // where the picture is not.
            for (const QRect& bar : QRegion(rect()).subtracted(QRegion(fit.toRect()))) {
                painter.fillRect(bar, Qt::black);
            }
            convertToRgb(*picture, target->first, target->second, pool_);
            converted_ = 0;  // image_ is behind now
            return;
        }
        painter.fillRect(rect(), Qt::black);
        if (generation != converted_) {
            if (image_.width() != picture->width() || image_.height() != picture->height()) {
                image_ = QImage(picture->width(), picture->height(), QImage::Format_RGB32);
            }
            convertToRgb(*picture, image_.bits(), int(image_.bytesPerLine()), pool_);
            converted_ = generation;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(fit, image_);
    }

  private:
    // Where the picture's first row starts in the backing store, and the store's row length, when the
    // painter draws into the window's 32-bit raster store (not into a grab of the widget), the picture
    // at its own size, and this paint covers all of it; none otherwise (then it is drawn through an
    // image).
    std::optional<std::pair<std::uint8_t*, int>> unscaledTarget(QPainter& painter, const PixelBuffer& picture,
                                                                QRectF fit, const QPaintEvent& event) {
        const QRect at = fit.toRect();
        if (QRectF(at) != fit || at.width() != picture.width() || at.height() != picture.height() ||
            !QRegion(at).subtracted(event.region()).isEmpty()) {
            return std::nullopt;
        }
        QBackingStore* store = backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image || !painter.paintEngine() ||
            painter.paintEngine()->paintDevice() != device) {
            return std::nullopt;
        }
        auto* image = static_cast<QImage*>(device);
        const QPoint origin = mapTo(window(), at.topLeft());
        if (image->devicePixelRatio() != 1.0 || image->depth() != 32 ||
            (image->format() != QImage::Format_RGB32 &&
             image->format() != QImage::Format_ARGB32_Premultiplied) ||
            !image->rect().contains(QRect(origin, at.size()))) {
            return std::nullopt;
        }
        return std::pair{image->bits() + std::ptrdiff_t(origin.y()) * image->bytesPerLine() + origin.x() * 4,
                         int(image->bytesPerLine())};
    }

    const std::shared_ptr<QtVideoSurface> surface_;
    QThreadPool pool_;
    QImage image_;
    std::uint64_t converted_ = 0;
};

}  // namespace

// A parent, when given, owns the returned view; otherwise the caller does.
QWidget* makeVideoView(std::shared_ptr<QtVideoSurface> surface, VideoPath path, QWidget* parent) {
    QWidget* view = path == VideoPath::openGL
                        ? static_cast<QWidget*>(new GLVideoView(std::move(surface), parent))
                        : static_cast<QWidget*>(new SoftwareVideoView(std::move(surface), parent));
    // The view receives mouse events itself instead of letting them through to the widget beneath.
    view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return view;
}

}  // namespace orvane::app
