/*
 * Splits the outputs into anchored ones and ours, takes the box around the anchored ones, and
 * grows that box as each of ours is set against one of its edges. Coordinates may be negative
 * until a last shift brings the smallest to zero. Origins keep the input's indices throughout, so
 * only index lists are sorted or shortened.
 */
#include "OrvaneKit/Platform/VirtualDisplayLayout.hpp"

#include <algorithm>
#include <limits>

namespace orvane {

std::vector<Point> arrangeVirtualDisplays(const std::vector<ArrangedOutput>& outputs, std::size_t main) {
    std::vector<Point> origins;
    origins.reserve(outputs.size());
    for (const auto& output : outputs) {
        origins.push_back(output.bounds.origin);
    }
    std::vector<std::size_t> ours;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].ours) {
            ours.push_back(i);
        }
    }
    // Stable, so displays of equal order keep their input order.
    std::stable_sort(ours.begin(), ours.end(),
                     [&](std::size_t a, std::size_t b) { return outputs[a].order < outputs[b].order; });

    // The anchor: the outputs that stay where they are, relative to each other.
    std::vector<std::size_t> anchored;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i].ours) {
            anchored.push_back(i);
        }
    }
    // The display that becomes the anchor must leave the list, or it would be placed beside
    // itself.
    if (anchored.empty() && !ours.empty()) {
        anchored.push_back(ours.front());
        ours.erase(ours.begin());
    }
    if (anchored.empty()) {
        return origins;
    }
    // Also guards the index: a `main` out of range is not found here, so outputs[main] is not
    // read.
    const bool mainAnchored = std::find(anchored.begin(), anchored.end(), main) != anchored.end();
    constexpr double far = std::numeric_limits<double>::max();
    double left = far, top = far, right = -far, bottom = -far;
    for (std::size_t i : anchored) {
        const Rect& r = outputs[i].bounds;
        left = std::min(left, r.minX());
        top = std::min(top, r.minY());
        right = std::max(right, r.maxX());
        bottom = std::max(bottom, r.maxY());
    }
    const Point level = mainAnchored ? outputs[main].bounds.origin : Point{left, top};

    // With a main display from 0 to 1920, two 1280 wide displays on the right land at 1920 and
    // 3200; one on the left lands at -1280, and the final shift then puts the main display at
    // 1280.
    for (std::size_t i : ours) {
        const Size& size = outputs[i].bounds.size;
        Point& at = origins[i];
        switch (outputs[i].placement) {
            case DisplayPlacement::right:
                at = {right, level.y};
                right += size.width;
                break;
            case DisplayPlacement::left:
                left -= size.width;
                at = {left, level.y};
                break;
            case DisplayPlacement::below:
                at = {level.x, bottom};
                bottom += size.height;
                break;
            case DisplayPlacement::above:
                top -= size.height;
                at = {level.x, top};
                break;
        }
    }

    // The desktop begins at (0, 0).
    double minX = far, minY = far;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        minX = std::min(minX, origins[i].x);
        minY = std::min(minY, origins[i].y);
    }
    for (auto& origin : origins) {
        origin.x -= minX;
        origin.y -= minY;
    }
    return origins;
}

}  // namespace orvane
