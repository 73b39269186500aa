/*
 * Answers questions about a snapshot of RandR outputs, CRTCs and modes without talking to the
 * server. Nearly everything rests on crtcBox(), the rectangle a CRTC shows: an output counts as
 * showing something when its CRTC has a non-empty box, and outputs with equal boxes count as
 * mirrors. The lists of displays and the main display are built from those two tests, while the
 * last methods look for CRTCs, outputs and modes that could be used.
 */
#include "OrvaneKit/Platform/Linux/XClient/RandrLayout.hpp"

#include <algorithm>

namespace orvane::xclient {

namespace {

// Answers a pointer into the vector itself, so it becomes invalid once elements are added or
// removed.
template <class T>
auto* findById(T& items, XId id) {
    auto it = std::find_if(items.begin(), items.end(), [id](const auto& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

bool contains(const std::vector<XId>& ids, XId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

const OutputState* RandrLayout::output(XId id) const {
    return findById(outputs, id);
}
OutputState* RandrLayout::output(XId id) {
    return findById(outputs, id);
}
// Id 0 is X's None: an output without a CRTC, or a CRTC without a mode, finds nothing.
const CrtcState* RandrLayout::crtc(XId id) const {
    return id ? findById(crtcs, id) : nullptr;
}
CrtcState* RandrLayout::crtc(XId id) {
    return id ? findById(crtcs, id) : nullptr;
}
const ModeSpec* RandrLayout::mode(XId id) const {
    return id ? findById(modes, id) : nullptr;
}

Box RandrLayout::crtcBox(const CrtcState& c) const {
    const ModeSpec* m = mode(c.mode);
    if (!m || c.outputs.empty()) {
        return {};
    }
    // Bits 2 and 8 are RandR's rotations by 90 and 270 degrees, which swap the sides: a 1920x1080
    // mode then covers 1080x1920.
    const bool sideways = (c.rotation & (2 | 8)) != 0;
    const auto w = static_cast<int>(sideways ? m->height : m->width);
    const auto h = static_cast<int>(sideways ? m->width : m->height);
    return {c.x, c.y, w, h};
}

const CrtcState* RandrLayout::activeCrtcOf(XId outputID) const {
    const OutputState* out = output(outputID);
    if (!out) {
        return nullptr;
    }
    const CrtcState* c = crtc(out->crtc);
    // Both sides must agree: the output names the CRTC, and the CRTC lists the output.
    return c && !crtcBox(*c).empty() && contains(c->outputs, outputID) ? c : nullptr;
}

Box RandrLayout::outputBox(XId outputID) const {
    const CrtcState* c = activeCrtcOf(outputID);
    return c ? crtcBox(*c) : Box{};
}

// Each mirror set has one leader: the primary output if it belongs to the set, otherwise the
// lowest id. For outputs 65 and 70 with equal boxes and neither primary, 70 answers 65 and 65
// answers 0. An output that is dark or alone also answers 0.
XId RandrLayout::mirrorsDisplay(XId outputID) const {
    const Box box = outputBox(outputID);
    if (box.empty()) {
        return 0;
    }
    XId leader = 0;
    for (const auto& out : outputs) {
        if (outputBox(out.id) != box) {
            continue;
        }
        if (out.id == primary) {
            leader = out.id;
            break;
        }
        if (leader == 0 || out.id < leader) {
            leader = out.id;
        }
    }
    return leader == outputID ? 0 : leader;
}

// Unlike mirrorsDisplay(), this is true for the leader of the set as well.
bool RandrLayout::isInMirrorSet(XId outputID) const {
    const Box box = outputBox(outputID);
    if (box.empty()) {
        return false;
    }
    return std::any_of(outputs.begin(), outputs.end(), [&](const OutputState& out) {
        return out.id != outputID && outputBox(out.id) == box;
    });
}

XId RandrLayout::mainDisplay() const {
    if (isOnline(primary) && mirrorsDisplay(primary) == 0) {
        return primary;
    }
    // The primary may be unset or dark; the first online output that mirrors nothing then stands
    // in.
    for (const auto& out : outputs) {
        if (isOnline(out.id) && mirrorsDisplay(out.id) == 0) {
            return out.id;
        }
    }
    return 0;
}

// The main display comes first and the rest keep the order of outputs. Mirrors are included here;
// activeDisplays() removes them.
std::vector<XId> RandrLayout::onlineDisplays() const {
    std::vector<XId> ids;
    const XId main = mainDisplay();
    if (main) {
        ids.push_back(main);
    }
    for (const auto& out : outputs) {
        if (out.id != main && isOnline(out.id)) {
            ids.push_back(out.id);
        }
    }
    return ids;
}

std::vector<XId> RandrLayout::activeDisplays() const {
    std::vector<XId> ids = onlineDisplays();
    std::erase_if(ids, [&](XId id) { return mirrorsDisplay(id) != 0; });
    return ids;
}

int RandrLayout::rightEdge(XId leavingOut) const {
    int edge = 0;
    for (const auto& c : crtcs) {
        const Box box = crtcBox(c);
        // A CRTC that drives leavingOut is skipped even if it drives other outputs too; 0 leaves
        // nothing out. With 1920 pixels at x 0 and 1280 at x 1920 the edge is 3200, or 1920
        // without the second.
        if (box.empty() || (leavingOut && contains(c.outputs, leavingOut))) {
            continue;
        }
        edge = std::max(edge, box.x + box.width);
    }
    return edge;
}

Box RandrLayout::boundingBox() const {
    bool any = false;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const auto& c : crtcs) {
        const Box box = crtcBox(c);
        if (box.empty()) {
            continue;
        }
        // The first box sets the limits. Starting from zeros would stretch the result to the
        // origin when every screen lies away from it.
        if (!any) {
            minX = box.x, minY = box.y, maxX = box.x + box.width, maxY = box.y + box.height;
            any = true;
            continue;
        }
        minX = std::min(minX, box.x);
        minY = std::min(minY, box.y);
        maxX = std::max(maxX, box.x + box.width);
        maxY = std::max(maxY, box.y + box.height);
    }
    return any ? Box{minX, minY, maxX - minX, maxY - minY} : Box{};
}

// Prefers the CRTC the output already has, then the first one it can use that drives nothing.
// Nothing is reserved, so two outputs may get the same answer until the layout changes.
XId RandrLayout::crtcFor(XId outputID) const {
    const OutputState* out = output(outputID);
    if (!out) {
        return 0;
    }
    if (out->crtc && crtc(out->crtc)) {
        return out->crtc;
    }
    for (XId id : out->crtcs) {
        const CrtcState* c = crtc(id);
        if (c && c->outputs.empty()) {
            return id;
        }
    }
    return 0;
}

std::vector<XId> RandrLayout::freeVirtualOutputs(const std::vector<XId>& claimed) const {
    std::vector<XId> made, disconnected;
    for (const auto& out : outputs) {
        if (out.id == primary || out.crtc != 0 || contains(claimed, out.id) || crtcFor(out.id) == 0) {
            continue;
        }
        const std::string_view name = out.name;
        if (name.starts_with("DUMMY") || name.starts_with("VIRTUAL")) {
            made.push_back(out.id);
        } else if (out.connection == Connection::disconnected) {
            disconnected.push_back(out.id);
        }
    }
    // Outputs named as virtual come before merely disconnected ones, so a caller working from the
    // front uses those first.
    made.insert(made.end(), disconnected.begin(), disconnected.end());
    return made;
}

XId RandrLayout::ownPreferredMode(XId outputID) const {
    const OutputState* out = output(outputID);
    if (!out) {
        return 0;
    }
    for (XId id : out->modes) {
        const ModeSpec* m = mode(id);
        if (m && std::string_view(m->name).starts_with(ownModePrefix)) {
            return id;
        }
    }
    // RandR lists an output's preferred modes first, so the front one is taken. Without any, the
    // mode now shown is the last resort, and 0 means there is none.
    if (out->preferredCount > 0 && !out->modes.empty()) {
        return out->modes.front();
    }
    const CrtcState* c = activeCrtcOf(outputID);
    return c ? c->mode : 0;
}

}  // namespace orvane::xclient
