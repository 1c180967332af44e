// Random operations on the GUI object tree, checked after every step against
// a plain reference tree: creating children and screens, deleting now and
// through the deferred-call queue, cleaning, moving to another parent or
// index, swapping. Cycles are refused, nothing is freed twice, and the two
// trees always agree.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/time/KavCGuiTimer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Node numbers tie the two trees together: Ref::nodes[n] and objs[n] stand for the same object,
// and both vectors grow in step and never shrink, so a number stays usable after its object has
// died. A loop turn reads an operation, makes the real call, then applies the expected effect to
// Ref. A turn that reaches its end compares the screens and their subtrees; one that leaves by
// continue puts that off to a later turn. The limit counts live objects, not numbers given out.
constexpr size_t kMaxObjects = 48;

// A link is held twice, in the child's parent field and in the parent's list, so a move has to
// change both.
struct Ref {
    struct Node {
        int parent;  // -1: a screen
        std::vector<int> children;
        bool alive;
    };
    std::vector<Node> nodes;
    std::vector<int> screens;  // the display's screens in order

    // Climbs the parent links from a until a screen's -1. With 5 under 3 under screen 0, (5, 3) is
    // true and (3, 5) is false.
    bool isBelowOrSame(int a, int anc) const {
        for (int o = a; o >= 0; o = nodes[static_cast<size_t>(o)].parent)
            if (o == anc) return true;
        return false;
    }
    // n must still be in its list, since erasing end() is undefined. The parent field keeps its
    // old value.
    void removeFromParent(int n) {
        const int p = nodes[static_cast<size_t>(n)].parent;
        std::vector<int> &list = p >= 0 ? nodes[static_cast<size_t>(p)].children : screens;
        list.erase(std::find(list.begin(), list.end(), n));
    }
    // Leaves n in its own parent's list, which is why del unlinks it first.
    void killSubtree(int n) {
        for (int c : nodes[static_cast<size_t>(n)].children) killSubtree(c);
        nodes[static_cast<size_t>(n)].children.clear();
        nodes[static_cast<size_t>(n)].alive = false;
    }
    void del(int n) {
        removeFromParent(n);
        killSubtree(n);
    }
};

struct Input {
    const uint8_t *p;
    size_t n;
    // Gives 0 once the input is used up, so a last operation cut short still runs.
    uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

void check(bool ok) {
    if (!ok) abort();
}

// The counts are matched first, so index i is valid on both sides of the walk.
void compare(const Ref &ref, const std::vector<KavCGuiObject_t *> &objs, KavCGuiDisp_t *d, int node,
             KavCGuiObject_t *obj) {
    const Ref::Node &rn = ref.nodes[static_cast<size_t>(node)];
    check(kav_gui_obj_get_child_cnt(obj) == rn.children.size());
    for (size_t i = 0; i < rn.children.size(); ++i) {
        KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        check(c == objs[static_cast<size_t>(rn.children[i])]);
        check(kav_gui_obj_get_parent(c) == obj);
        check(kav_gui_obj_get_index(c) == i);
        compare(ref, objs, d, rn.children[i], c);
    }
    check(kav_gui_obj_get_disp(obj) == d);
}

// Without screens, the chosen node is sure to have a parent to index. With 0, 2 and 5 alive, byte
// 7 gives 7 % 3 = 1, node 2.
int pickAlive(const Ref &ref, Input &in, bool screensToo) {
    std::vector<int> alive;
    for (size_t i = 0; i < ref.nodes.size(); ++i)
        if (ref.nodes[i].alive && (screensToo || ref.nodes[i].parent >= 0)) alive.push_back(static_cast<int>(i));
    if (alive.empty()) return -1;
    return alive[in.next() % alive.size()];
}

}  // namespace

// Every input registers a display, which reports its set-up on standard
// output: during a campaign that writing is wasted. (libFuzzer and the
// sanitizers report on standard error.)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kav_gui_init();
    static KavCGuiColor_t px[16 * 16];
    KavCGuiDispDrawBuf_t buf;
    kav_disp_draw_buf_init(&buf, px, nullptr, 16 * 16);
    KavCGuiDispDrv_t drv;
    kav_disp_drv_init(&drv);
    drv.hor_res = 16;
    drv.ver_res = 16;
    drv.draw_buf = &buf;
    KavCGuiDisp_t *d = kav_disp_drv_register(&drv);
    if (d == nullptr) {
        kav_deinit();
        return 0;
    }
    Ref ref;
    std::vector<KavCGuiObject_t *> objs;
    std::vector<int> pending;  // asynchronous deletions, oldest first
    for (uint32_t i = 0; i < d->screen_cnt; ++i) {
        ref.nodes.push_back({-1, {}, true});
        ref.screens.push_back(static_cast<int>(i));
        objs.push_back(d->screens[i]);
    }
    Input in{data, size};
    while (in.n > 0) {
        const uint8_t op = in.next() % 9;
        size_t alive = 0;
        for (const auto &n : ref.nodes) alive += n.alive;
        if (op == 0 && alive < kMaxObjects) {
            const int p = pickAlive(ref, in, true);
            if (p < 0) continue;
            KavCGuiObject_t *o = kav_gui_obj_create(objs[static_cast<size_t>(p)]);
            check(o != nullptr);
            ref.nodes.push_back({p, {}, true});
            ref.nodes[static_cast<size_t>(p)].children.push_back(static_cast<int>(ref.nodes.size() - 1));
            objs.push_back(o);
        } else if (op == 1 && alive < kMaxObjects) {
            KavCGuiObject_t *o = kav_gui_obj_create(nullptr);
            check(o != nullptr);
            ref.nodes.push_back({-1, {}, true});
            ref.screens.push_back(static_cast<int>(ref.nodes.size() - 1));
            objs.push_back(o);
        } else if (op == 2) {
            const int n = pickAlive(ref, in, true);
            if (n < 0) continue;
            kav_gui_obj_del(objs[static_cast<size_t>(n)]);
            ref.del(n);
        } else if (op == 3) {
            const int n = pickAlive(ref, in, true);
            if (n < 0) continue;
            kav_gui_obj_clean(objs[static_cast<size_t>(n)]);
            // Walks a copy, because del erases from the very list being cleaned.
            for (int c : std::vector<int>(ref.nodes[static_cast<size_t>(n)].children)) ref.del(c);
        } else if (op == 4) {
            const int a = pickAlive(ref, in, true);
            const int b = pickAlive(ref, in, true);
            if (a < 0 || b < 0) continue;
            kav_gui_obj_set_parent(objs[static_cast<size_t>(a)], objs[static_cast<size_t>(b)]);
            // The reference stays as it is for a screen, for a itself and for a target below a, so
            // the real call must have refused these. Otherwise a goes last, even under its present
            // parent: moving 3 within {3, 4, 5} gives {4, 5, 3}.
            if (ref.nodes[static_cast<size_t>(a)].parent < 0 || ref.isBelowOrSame(b, a)) continue;
            ref.removeFromParent(a);
            ref.nodes[static_cast<size_t>(a)].parent = b;
            ref.nodes[static_cast<size_t>(b)].children.push_back(a);
        } else if (op == 5) {
            const int a = pickAlive(ref, in, false);
            if (a < 0) continue;
            // The remainder keeps the sign, so idx is -7..7. Negative values count from the end:
            // -1 among four siblings is 3, while -7 gives -3 and changes nothing.
            const int32_t idx = static_cast<int8_t>(in.next()) % 8;
            kav_gui_obj_move_to_index(objs[static_cast<size_t>(a)], idx);
            std::vector<int> &sib = ref.nodes[static_cast<size_t>(ref.nodes[static_cast<size_t>(a)].parent)].children;
            int64_t to = idx < 0 ? idx + static_cast<int64_t>(sib.size()) : idx;
            const int64_t cur = std::find(sib.begin(), sib.end(), a) - sib.begin();
            if (to < 0 || to >= static_cast<int64_t>(sib.size()) || to == cur) continue;
            // The target is the index after removal: moving 2 from index 0 to 2 in {2, 3, 4, 5}
            // gives {3, 4, 2, 5}.
            sib.erase(sib.begin() + cur);
            sib.insert(sib.begin() + to, a);
        } else if (op == 6) {
            const int a = pickAlive(ref, in, false);
            const int b = pickAlive(ref, in, false);
            if (a < 0 || b < 0) continue;
            kav_gui_obj_swap(objs[static_cast<size_t>(a)], objs[static_cast<size_t>(b)]);
            if (a == b || ref.isBelowOrSame(a, b) || ref.isBelowOrSame(b, a)) continue;
            Ref::Node &na = ref.nodes[static_cast<size_t>(a)];
            Ref::Node &nb = ref.nodes[static_cast<size_t>(b)];
            std::vector<int> &la = ref.nodes[static_cast<size_t>(na.parent)].children;
            const auto ia = std::find(la.begin(), la.end(), a) - la.begin();
            std::vector<int> &lb = ref.nodes[static_cast<size_t>(nb.parent)].children;
            // Both positions are found before either write, as la and lb may be the same list.
            // Swapping 1 and 3 in {1, 2, 3} would otherwise find the 3 just written at index 0.
            const auto ib = std::find(lb.begin(), lb.end(), b) - lb.begin();
            la[static_cast<size_t>(ia)] = b;
            lb[static_cast<size_t>(ib)] = a;
            std::swap(na.parent, nb.parent);
        } else if (op == 7) {
            const int n = pickAlive(ref, in, true);
            if (n < 0) continue;
            // The node stays alive in the reference until operation 8, so other operations can
            // still move or delete it. A repeated request is noted once.
            if (kav_gui_obj_del_async(objs[static_cast<size_t>(n)]) == KAV_OK &&
                std::find(pending.begin(), pending.end(), n) == pending.end())
                pending.push_back(n);
        } else if (op == 8) {
            kav_timer_handler();  // pumps the deferred calls
            // A node may have died since it was queued, directly or with an ancestor; del would
            // then look for it in a list it has left.
            for (int n : pending)
                if (ref.nodes[static_cast<size_t>(n)].alive) ref.del(n);
            pending.clear();
        } else {
            continue;
        }
        // Deleted screens leave the display's array: compare in order.
        std::vector<int> liveScreens;
        for (int s : ref.screens)
            if (ref.nodes[static_cast<size_t>(s)].alive) liveScreens.push_back(s);
        check(d->screen_cnt == liveScreens.size());
        for (size_t i = 0; i < liveScreens.size(); ++i) {
            check(d->screens[i] == objs[static_cast<size_t>(liveScreens[i])]);
            compare(ref, objs, d, liveScreens[i], d->screens[i]);
        }
    }
    kav_disp_remove(d);
    kav_deinit();
    return 0;
}
