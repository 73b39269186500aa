/*
 * Edits a RandrLayout value in memory and turns the difference between two layouts into ordered
 * steps; nothing here talks to the server. planMirror, planUnmirror and planMode work out a mode,
 * a position and a rotation, and leave the choice of CRTC to planPlace. They edit the layout in
 * place and can stop with an error after part of the edit, so a caller should plan on a copy and
 * drop it on failure. layoutSteps then compares the CRTCs by id and orders the work so that the
 * screen can be resized between turning CRTCs off and setting them.
 */
#include "OrvaneKit/Platform/Linux/X11/RandrPlan.hpp"

#include <algorithm>
#include <cstdint>

#include "OrvaneKit/Platform/VirtualDisplayLayout.hpp"

namespace orvane::x11 {

namespace {

bool contains(const std::vector<XId>& ids, XId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Detaches the output from whatever CRTC drives it now.
void detach(RandrLayout& layout, OutputState& out) {
    if (CrtcState* old = layout.crtc(out.crtc)) {
        std::erase(old->outputs, out.id);
        // A CRTC that loses its last output is reset to no mode at (0, 0) with rotation 1, which
        // is unrotated in RandR; one that still drives other outputs keeps its settings.
        if (old->outputs.empty()) {
            old->mode = 0;
            old->x = old->y = 0;
            old->rotation = 1;
        }
    }
    out.crtc = 0;
}

}  // namespace

std::int32_t planPlace(RandrLayout& layout, XId display, XId modeID, int x, int y) {
    OutputState* out = layout.output(display);
    if (!out) {
        return planUnknownDisplay;
    }
    if (!layout.mode(modeID)) {
        return planUnknownMode;
    }
    CrtcState* c = layout.crtc(layout.crtcFor(display));
    if (!c) {
        return planNoCrtc;
    }
    if (c->outputs.size() > 1) {
        // Leave the outputs that shared the CRTC (a hardware clone) where they are.
        detach(layout, *out);
        // The display has no CRTC after the detach, so the choice is made anew; writing to the old
        // `c` would move the outputs that stayed on it.
        c = layout.crtc(layout.crtcFor(display));
        if (!c) {
            return planNoCrtc;
        }
    }
    c->x = x;
    c->y = y;
    c->mode = modeID;
    // Has to run before `outputs` is overwritten: a CRTC that was already driving something keeps
    // its rotation, an idle one starts unrotated.
    c->rotation = c->outputs.empty() ? std::uint16_t{1} : c->rotation;
    c->outputs = {display};
    out->crtc = c->id;
    return 0;
}

void planArrange(RandrLayout& layout, const std::vector<OwnPlacement>& ours) {
    auto ownOf = [&](const CrtcState& c) -> const OwnPlacement* {
        for (const auto& own : ours) {
            if (contains(c.outputs, own.output)) {
                return &own;
            }
        }
        return nullptr;
    };
    const CrtcState* mainCrtc = layout.activeCrtcOf(layout.mainDisplay());
    std::vector<CrtcState*> arranged;
    std::vector<orvane::ArrangedOutput> outputs;
    std::vector<std::pair<CrtcState*, std::size_t>> clones;  // a CRTC that mirrors one of ours follows it
    // Keeps this value when the main display has no active CRTC, so that no index is taken for the
    // main one.
    std::size_t main = SIZE_MAX;
    for (int pass = 0; pass < 2; ++pass) {  // ours first, so that their clones can find them
        for (auto& c : layout.crtcs) {
            const Box box = layout.crtcBox(c);
            const OwnPlacement* own = ownOf(c);
            // Pass 0 takes the CRTCs that drive one of ours and pass 1 the rest; a CRTC with an
            // empty box is skipped in both.
            if (box.empty() || (own != nullptr) != (pass == 0)) {
                continue;
            }
            orvane::ArrangedOutput output;
            output.bounds = {{double(box.x), double(box.y)}, {double(box.width), double(box.height)}};
            if (own) {
                output.ours = true;
                output.order = own->order;
                output.placement = own->placement;
            } else if (&c != mainCrtc) {
                const auto leader = std::find_if(outputs.begin(), outputs.end(),
                                                 [&](const auto& o) { return o.bounds == output.bounds; });
                if (leader != outputs.end()) {
                    clones.emplace_back(&c, leader - outputs.begin());
                    continue;
                }
            }
            if (&c == mainCrtc) {
                main = outputs.size();
            }
            // Both lists grow together, so one index serves `arranged`, `outputs`, `origins` and
            // the leader of a clone.
            arranged.push_back(&c);
            outputs.push_back(output);
        }
    }
    const auto origins = orvane::arrangeVirtualDisplays(outputs, main);
    for (std::size_t i = 0; i < arranged.size(); ++i) {
        arranged[i]->x = static_cast<int>(origins[i].x);
        arranged[i]->y = static_cast<int>(origins[i].y);
    }
    for (const auto& [clone, leader] : clones) {
        clone->x = arranged[leader]->x;
        clone->y = arranged[leader]->y;
    }
}

// An unknown display is passed over without an error.
void planOff(RandrLayout& layout, XId display) {
    if (OutputState* out = layout.output(display)) {
        detach(layout, *out);
    }
}

std::int32_t planMirror(RandrLayout& layout, XId display, XId mirrorOf,
                        std::vector<std::pair<XId, XId>>& modesToAdd) {
    if (display == mirrorOf || !layout.output(display)) {
        return planUnknownDisplay;
    }
    const CrtcState* source = layout.activeCrtcOf(mirrorOf);
    if (!source) {
        return planUnknownDisplay;
    }
    // Copied out first, so that nothing is read through `source` once planPlace edits the CRTCs.
    const XId modeID = source->mode;
    const std::uint16_t rotation = source->rotation;
    const int x = source->x, y = source->y;
    OutputState* out = layout.output(display);
    if (!contains(out->modes, modeID)) {
        // The layout learns the mode as well, so a later step planned on it finds the mode listed;
        // the caller has to send the `modesToAdd` entry before the layout is applied.
        out->modes.push_back(modeID);
        modesToAdd.emplace_back(display, modeID);
    }
    if (const std::int32_t err = planPlace(layout, display, modeID, x, y)) {
        return err;
    }
    // planPlace keeps the target CRTC's own rotation, so the source's is copied afterwards. A 1920
    // × 1080 mode turned by 90 degrees covers 1080 × 1920, and the mirror shows the same region
    // only when it is turned too.
    layout.crtc(layout.output(display)->crtc)->rotation = rotation;
    return 0;
}

std::int32_t planUnmirror(RandrLayout& layout, XId display) {
    if (!layout.output(display)) {
        return planUnknownDisplay;
    }
    if (layout.mirrorsDisplay(display) == 0) {
        return 0;
    }
    const XId modeID = layout.ownPreferredMode(display);
    // Read while the display still mirrors, before planPlace changes the layout: with a right edge
    // at 1920 the display goes to (1920, 0).
    const int x = layout.rightEdge(display);
    if (const std::int32_t err = planPlace(layout, display, modeID, x, 0)) {
        return err;
    }
    // Drops the rotation that planMirror copied from the source.
    layout.crtc(layout.output(display)->crtc)->rotation = 1;
    return 0;
}

std::int32_t planMode(RandrLayout& layout, XId display, XId modeID) {
    const OutputState* out = layout.output(display);
    const CrtcState* c = layout.activeCrtcOf(display);
    if (!out || !c) {
        return planUnknownDisplay;
    }
    if (!contains(out->modes, modeID) || !layout.mode(modeID)) {
        return planUnknownMode;
    }
    // Saved because planPlace may move a display that shares its CRTC to an idle one, which starts
    // at rotation 1.
    const std::uint16_t rotation = c->rotation;
    if (const std::int32_t err = planPlace(layout, display, modeID, c->x, c->y)) {
        return err;
    }
    layout.crtc(layout.output(display)->crtc)->rotation = rotation;
    return 0;
}

std::optional<std::vector<LayoutStep>> layoutSteps(const RandrLayout& before, RandrLayout& after) {
    std::vector<const CrtcState*> changed;
    for (const auto& c : after.crtcs) {
        const CrtcState* old = before.crtc(c.id);
        if (!old || !old->sameConfiguration(c)) {
            changed.push_back(&c);
        }
    }
    // Returns before the size is worked out, so the screen size of `after` stays untouched here.
    if (changed.empty()) {
        return std::vector<LayoutStep>{};
    }

    int width = 0, height = 0;
    bool anyOn = false;
    for (const auto& c : after.crtcs) {
        const Box box = after.crtcBox(c);
        if (!box.empty()) {
            anyOn = true;
            // The size reaches the farthest edges: 1920 × 1080 at (0, 0) with 1280 × 1024 at
            // (1920, 0) gives 3200 × 1080.
            width = std::max(width, box.x + box.width);
            height = std::max(height, box.y + box.height);
        }
    }
    if (!anyOn) {
        width = before.screenWidth;
        height = before.screenHeight;
    }
    width = std::max(width, after.minWidth);
    height = std::max(height, after.minHeight);
    if (width > after.maxWidth || height > after.maxHeight) {
        return std::nullopt;
    }
    after.screenWidth = width;
    after.screenHeight = height;

    std::vector<LayoutStep> steps;
    // The server refuses a screen size that cuts off an active CRTC. Shrinking from 3200 to 1920
    // wide, a CRTC that spanned 1920 to 3200 is turned off here and set again below if it stays
    // on. Unchanged CRTCs need no check, since the new size was measured around them.
    for (const CrtcState* c : changed) {
        const CrtcState* old = before.crtc(c->id);
        const Box was = old ? before.crtcBox(*old) : Box{};
        const bool goesOff = after.crtcBox(*c).empty();
        const bool outside = was.x + was.width > width || was.y + was.height > height;
        if (!was.empty() && (goesOff || outside)) {
            LayoutStep off;
            off.kind = LayoutStep::Kind::disableCrtc;
            off.crtc = *c;
            off.crtc.mode = 0;
            off.crtc.outputs.clear();
            steps.push_back(off);
        }
    }
    if (width != before.screenWidth || height != before.screenHeight) {
        LayoutStep size;
        size.kind = LayoutStep::Kind::setScreenSize;
        size.width = width;
        size.height = height;
        steps.push_back(size);
    }
    for (const CrtcState* c : changed) {
        if (!after.crtcBox(*c).empty()) {
            LayoutStep set;
            set.kind = LayoutStep::Kind::setCrtc;
            set.crtc = *c;
            steps.push_back(set);
        }
    }
    return steps;
}

}  // namespace orvane::x11
