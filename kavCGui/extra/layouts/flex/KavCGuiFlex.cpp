// kavCGui/extra/layouts/flex/KavCGuiFlex.cpp
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <algorithm>

// Arranges the children of a container in rows or columns, optionally wrapped into several tracks,
// reversed or mirrored for right to left. The setters store flow, placement and grow factors as
// style properties, whose ids exist only after kav_flex_init has run. flex_update, registered
// there as the layout callback, reads them back and works track by track: findTrackEnd measures
// one, growItems shares its free space, placeContent finds the start and gaps, then each item is
// resized and moved. Item coordinates are absolute, so a moved item takes its children along. Size
// events sent on the way can delete objects, which ends the run at once.
KavCGuiStyleProp_t KAV_STYLE_FLEX_FLOW = 0;
KavCGuiStyleProp_t KAV_STYLE_FLEX_MAIN_PLACE = 0;
KavCGuiStyleProp_t KAV_STYLE_FLEX_CROSS_PLACE = 0;
KavCGuiStyleProp_t KAV_STYLE_FLEX_TRACK_PLACE = 0;
KavCGuiStyleProp_t KAV_STYLE_FLEX_GROW = 0;

namespace {

// Direction and wrapping for one run of flex_update. It is passed by pointer to findTrackEnd,
// which may switch wrap off for the rest of that run.
struct Flex {
    bool row, wrap, rev;
    int32_t contentMain;  // what percentages of a grow minimum or maximum refer to
};

// One growing item of the current track. The clamped flag, once set, freezes finalSize for the
// later rounds of growItems.
struct GrowDsc {
    KavCGuiObject_t *item;
    int32_t minSize, maxSize, finalSize;
    uint8_t grow;
    bool clamped;
};

// Measurements of one track. fixed is the space that can't be shared out: the sizes of the items
// that don't grow plus the gaps between all items. main is what the track occupies, and cross is
// its largest item across the flow.
struct Track {
    int32_t cross, main, fixed;
    uint32_t count, growCount;
    GrowDsc *dsc;  // null: not asked for (or no memory)
    uint32_t dscCount;
};

int32_t styleNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}
KavCGuiCoord_t styleCoord(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, p);
}
// While the grow property is unregistered its id is 0, so no style lookup is made and nothing
// grows.
uint8_t growOf(const KavCGuiObject_t *obj) {
    return KAV_STYLE_FLEX_GROW == 0 ? 0 : static_cast<uint8_t>(styleNum(obj, KAV_STYLE_FLEX_GROW));
}

int32_t tdiv(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

// A percentage is taken of base and truncated: 25% of 210 gives 52. Plain coordinates pass through
// unchanged.
int32_t resolvePct(KavCGuiCoord_t v, int32_t base) {
    if (kav_coord_is_pct(v)) return base * kav_coord_get_pct(v) / 100;
    return v;
}

// Measuring and placing both use this test; they must agree, because placing stops after as many
// items as measuring counted.
bool isItem(const KavCGuiObject_t *c) {
    return (c->flags & (KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT | KAV_GUI_OBJ_FLAG_FLOATING)) == 0;
}

int32_t mainSize(const Flex &f, const KavCGuiObject_t *o) {
    return f.row ? kav_area_get_width(&o->coords) : kav_area_get_height(&o->coords);
}
int32_t crossSize(const Flex &f, const KavCGuiObject_t *o) {
    return f.row ? kav_area_get_height(&o->coords) : kav_area_get_width(&o->coords);
}

// Adds the offset of the first element to *start and returns in *gap only the space on top of the
// normal gap, which content already includes. *gap must be 0 on entry, since the space-around case
// adds to it. With 100 available, content 40 and 3 elements, space evenly gives gap 15 and start
// +15, space around gap 20 and start +10, space between gap 30.
void placeContent(KavCGuiFlexAlign_t place, int32_t available, int32_t content, uint32_t count, int32_t *start,
                  int32_t *gap) {
    // A single element has no neighbour to be spaced from, so it is centred. This also keeps n - 1
    // and n from being 0 in the divisions below.
    if (count <= 1 && (place == KAV_FLEX_ALIGN_SPACE_EVENLY || place == KAV_FLEX_ALIGN_SPACE_AROUND ||
                       place == KAV_FLEX_ALIGN_SPACE_BETWEEN))
        place = KAV_FLEX_ALIGN_CENTER;
    // Negative when the content overflows; end and centre placement then start before the
    // container's content edge.
    const int32_t free = available - content;
    const int32_t n = static_cast<int32_t>(count);
    switch (place) {
        case KAV_FLEX_ALIGN_END: *gap = 0; *start += free; break;
        case KAV_FLEX_ALIGN_CENTER: *gap = 0; *start += free / 2; break;
        case KAV_FLEX_ALIGN_SPACE_EVENLY: *gap = free / (n + 1); *start += *gap; break;
        case KAV_FLEX_ALIGN_SPACE_AROUND: *gap += free / n; *start += *gap / 2; break;
        case KAV_FLEX_ALIGN_SPACE_BETWEEN: *gap = free / (n - 1); break;
        default: *gap = 0; break;
    }
}

// The index after the track that starts at `first` (before it when reversed).
// wantDsc with a null buffer: the descriptors were asked for but no memory
// could be had.
int32_t findTrackEnd(KavCGuiObject_t *cont, Flex *f, int32_t first, int32_t maxMain, int32_t itemGap, Track *t,
                     bool wantDsc, GrowDsc *dscBuf) {
    // A container whose main size follows its content has no limit to wrap at. The flag is cleared
    // in the caller's Flex, so it holds for the following tracks too.
    if (f->wrap && styleCoord(cont, f->row ? KAV_STYLE_WIDTH : KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT) f->wrap = false;
    *t = Track{};
    t->dsc = dscBuf;
    const int32_t cnt = static_cast<int32_t>(kav_gui_obj_get_child_cnt(cont));
    const int32_t step = f->rev ? -1 : 1;
    int32_t i = first;
    for (; i >= 0 && i < cnt; i += step) {
        KavCGuiObject_t *item = kav_gui_obj_get_child(cont, i);
        if (!isItem(item)) continue;
        // A new track starts before such an item unless it is already the
        // track's first (children that are not laid out may come before it).
        if (t->count > 0 && (item->flags & KAV_GUI_OBJ_FLAG_LAYOUT_1) != 0) break;
        const uint8_t grow = growOf(item);
        const int32_t itemMain = mainSize(*f, item);
        // A growing item has no place to keep without its descriptor: it
        // ends the track, or stands alone at its own size.
        const bool noDsc = wantDsc && dscBuf == nullptr;
        const bool grows = grow != 0 && (!noDsc || t->count == 0);
        if (grows && noDsc) {
            // The gap is added only because the common exit below takes one off again, leaving
            // fixed equal to the item's size. growCount stays 0, so the track isn't stretched to
            // maxMain.
            t->fixed = itemMain + itemGap;
            t->cross = crossSize(*f, item);
            t->count = 1;
            i += step;
            break;
        }
        if (grow != 0 && !grows) break;
        if (grows) {
            t->growCount++;
            // Only the gap counts as fixed, because the size comes from the free space later. A
            // growing item therefore never causes a wrap itself.
            t->fixed += itemGap;
            if (wantDsc) {
                // Percentages refer to the container's content size, as the
                // items' own size clamp does.
                const KavCGuiStyleProp_t minP = f->row ? KAV_STYLE_MIN_WIDTH : KAV_STYLE_MIN_HEIGHT;
                const KavCGuiStyleProp_t maxP = f->row ? KAV_STYLE_MAX_WIDTH : KAV_STYLE_MAX_HEIGHT;
                dscBuf[t->dscCount++] = GrowDsc{item, resolvePct(styleCoord(item, minP), f->contentMain),
                                                resolvePct(styleCoord(item, maxP), f->contentMain), itemMain, grow, false};
            }
        } else {
            // fixed already holds a gap after each earlier item. With maxMain 100, gap 10 and
            // items of 40, 40 and 30, it is 100 after two items, so the third starts a new track;
            // items of 40 and 50 fill the track exactly and stay together.
            if (f->wrap && t->fixed + itemMain > maxMain) {
                if (t->count == 0) {
                    // Too large even alone: a track of its own.
                    t->fixed = itemMain + itemGap;
                    t->cross = crossSize(*f, item);
                    t->count = 1;
                    i += step;
                }
                break;
            }
            t->fixed += itemMain + itemGap;
        }
        t->cross = std::max(t->cross, crossSize(*f, item));
        t->count++;
    }
    // Every item added a gap behind it, and the last one has no follower.
    if (t->fixed > 0) t->fixed -= itemGap;
    // Growing items claim the whole length, so placeContent later finds no free space for such a
    // track. What maximum sizes leave unused stays behind the last item.
    t->main = t->growCount > 0 ? maxMain : t->fixed;
    return i;
}

// Shares the free space by grow factor, in rounds. An item that hits its minimum or maximum is
// frozen, and the next round divides the rest among the others. With 100 free and two items of
// grow 1, the second limited to 30, round one gives 50 and 30, round two gives 70 to the first.
// Each further round needs a newly frozen item, so the loop ends.
void growItems(Track *t) {
    const int32_t free = t->main - t->fixed;
    for (;;) {
        int32_t sum = 0;
        int32_t clampedTotal = 0;
        for (uint32_t k = 0; k < t->dscCount; ++k) {
            if (t->dsc[k].clamped) clampedTotal += t->dsc[k].finalSize;
            else sum += t->dsc[k].grow;
        }
        if (sum == 0) break;
        int32_t share = free - clampedTotal;
        bool changed = false;
        for (uint32_t k = 0; k < t->dscCount; ++k) {
            GrowDsc &g = t->dsc[k];
            if (g.clamped) continue;
            // Share and sum shrink after each item, which hands rounding remainders to the later
            // ones: 100 over three items of grow 1 gives 33, 33 and 34.
            const int32_t s0 = tdiv(share, sum) * g.grow;
            // The maximum limits first, the minimum wins.
            const int32_t s = std::max(g.minSize, std::min(s0, g.maxSize));
            if (s != s0) {
                g.clamped = true;
                changed = true;
            }
            g.finalSize = s;
            sum -= g.grow;
            share -= s;
        }
        if (!changed) break;
    }
}

// Gives a growing item its final main size; false when a handler deleted it.
bool resizeItem(const Flex &f, KavCGuiObject_t *cont, KavCGuiObject_t *item, int32_t finalSize) {
    // Marks the main size as set by a layout. When the item is itself a flex container,
    // flex_update reads this mark before it treats a content-sized cross axis as free to follow
    // its tracks.
    if (f.row) item->w_layout = 1;
    else item->h_layout = 1;
    if (finalSize == mainSize(f, item)) return true;
    // Invalidated with the old area here and with the new one at the end, so both get redrawn.
    kav_gui_obj_invalidate(item);
    const KavCGuiArea_t old = item->coords;
    // The end coordinate is inclusive: x1 = 10 and a final size of 50 give x2 = 59.
    if (f.row) item->coords.x2 = kav_coord_add(item->coords.x1 + finalSize, -1);
    else item->coords.y2 = kav_coord_add(item->coords.y1 + finalSize, -1);
    // A 0 result means the target was deleted by a handler, so neither item nor container is
    // touched after it.
    if (!kav_gui_event_send(item, KAV_EVENT_SIZE_CHANGED, const_cast<KavCGuiArea_t *>(&old))) return false;
    if (!kav_gui_event_send(cont, KAV_EVENT_CHILD_CHANGED, item)) return false;
    kav_gui_obj_invalidate(item);
    return true;
}

void setLayoutLocal(KavCGuiObject_t *obj) {
    kav_obj_set_local_style_prop(obj, KAV_STYLE_LAYOUT, kav_style_value_U16(static_cast<uint16_t>(KAV_LAYOUT_FLEX)), 0);
}

void setLocalU8(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, uint8_t v, KavCGuiStyleSelector_t selector) {
    // Before registration the id is 0 and the value is dropped, so kav_flex_init has to come
    // before any setter.
    if (prop == 0) return;
    kav_obj_set_local_style_prop(obj, prop, kav_style_value_U8(v), selector);
}

void setStyleU8(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, uint8_t v) {
    if (prop == 0) return;
    kav_style_set_prop(style, prop, kav_style_value_U8(v));
}

}  // namespace

void kav_flex_init(void) {
    KAV_LAYOUT_FLEX = kav_gui_layout_register(flex_update, nullptr);
    // Flow alone is registered without the layout flag; kav_obj_set_flex_flow writes the layout
    // property right after it.
    KAV_STYLE_FLEX_FLOW = kav_style_register_prop(KAV_STYLE_PROP_FLAG_NONE);
    KAV_STYLE_FLEX_MAIN_PLACE = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_FLEX_CROSS_PLACE = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_FLEX_TRACK_PLACE = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_FLEX_GROW = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
}

void kav_obj_set_flex_flow(KavCGuiObject_t *obj, KavCGuiFlexFlow_t flow) {
    setLocalU8(obj, KAV_STYLE_FLEX_FLOW, flow, 0);
    setLayoutLocal(obj);
}

void kav_obj_set_flex_align(KavCGuiObject_t *obj, KavCGuiFlexAlign_t main_place, KavCGuiFlexAlign_t cross_place,
                            KavCGuiFlexAlign_t track_place) {
    setLocalU8(obj, KAV_STYLE_FLEX_MAIN_PLACE, main_place, 0);
    setLocalU8(obj, KAV_STYLE_FLEX_CROSS_PLACE, cross_place, 0);
    setLocalU8(obj, KAV_STYLE_FLEX_TRACK_PLACE, track_place, 0);
    setLayoutLocal(obj);
}

void kav_obj_set_flex_grow(KavCGuiObject_t *obj, uint8_t grow) {
    setLocalU8(obj, KAV_STYLE_FLEX_GROW, grow, 0);
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    // The grow factor is stored on the child but used when its parent is laid out, so the parent
    // is the one marked.
    if (parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
}

void kav_style_set_flex_flow(KavCGuiStyle_t *style, KavCGuiFlexFlow_t value) { setStyleU8(style, KAV_STYLE_FLEX_FLOW, value); }
void kav_style_set_flex_main_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value) {
    setStyleU8(style, KAV_STYLE_FLEX_MAIN_PLACE, value);
}
void kav_style_set_flex_cross_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value) {
    setStyleU8(style, KAV_STYLE_FLEX_CROSS_PLACE, value);
}
void kav_style_set_flex_track_place(KavCGuiStyle_t *style, KavCGuiFlexAlign_t value) {
    setStyleU8(style, KAV_STYLE_FLEX_TRACK_PLACE, value);
}
void kav_style_set_flex_grow(KavCGuiStyle_t *style, uint8_t value) { setStyleU8(style, KAV_STYLE_FLEX_GROW, value); }

void kav_obj_set_style_flex_flow(KavCGuiObject_t *obj, KavCGuiFlexFlow_t value, KavCGuiStyleSelector_t selector) {
    setLocalU8(obj, KAV_STYLE_FLEX_FLOW, value, selector);
}
void kav_obj_set_style_flex_main_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocalU8(obj, KAV_STYLE_FLEX_MAIN_PLACE, value, selector);
}
void kav_obj_set_style_flex_cross_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocalU8(obj, KAV_STYLE_FLEX_CROSS_PLACE, value, selector);
}
void kav_obj_set_style_flex_track_place(KavCGuiObject_t *obj, KavCGuiFlexAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocalU8(obj, KAV_STYLE_FLEX_TRACK_PLACE, value, selector);
}
void kav_obj_set_style_flex_grow(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector) {
    setLocalU8(obj, KAV_STYLE_FLEX_GROW, value, selector);
}

void flex_update(KavCGuiObject_t *cont, void *) {
    if (cont == nullptr || KAV_STYLE_FLEX_FLOW == 0) return;
    const uint8_t flow = static_cast<uint8_t>(styleNum(cont, KAV_STYLE_FLEX_FLOW));
    Flex f{};
    // Bit 1 selects columns, 4 wraps and 8 reverses, so 0 is a plain row and 5 a wrapping column.
    f.row = (flow & 1u) == 0;
    f.wrap = (flow & 4u) != 0;
    f.rev = (flow & 8u) != 0;
    const auto mainPlace = static_cast<KavCGuiFlexAlign_t>(styleNum(cont, KAV_STYLE_FLEX_MAIN_PLACE));
    const auto crossPlace = static_cast<KavCGuiFlexAlign_t>(styleNum(cont, KAV_STYLE_FLEX_CROSS_PLACE));
    auto trackPlace = static_cast<KavCGuiFlexAlign_t>(styleNum(cont, KAV_STYLE_FLEX_TRACK_PLACE));
    const bool rtl = styleNum(cont, KAV_STYLE_BASE_DIR) == 1;
    const int32_t rowGap = styleCoord(cont, KAV_STYLE_PAD_ROW);
    const int32_t colGap = styleCoord(cont, KAV_STYLE_PAD_COLUMN);
    const int32_t itemGap = f.row ? colGap : rowGap;
    const int32_t trackGap = f.row ? rowGap : colGap;
    const int32_t contentW = kav_gui_obj_get_content_width(cont);
    const int32_t contentH = kav_gui_obj_get_content_height(cont);
    const int32_t maxMain = f.row ? contentW : contentH;
    f.contentMain = maxMain;
    const int32_t border = styleCoord(cont, KAV_STYLE_BORDER_WIDTH);
    // Origin of the content area in absolute coordinates, shifted by the scroll position so that a
    // new layout keeps the scrolled view.
    const int32_t absX = cont->coords.x1 + border + styleCoord(cont, KAV_STYLE_PAD_LEFT) - kav_obj_get_scroll_x(cont);
    const int32_t absY = cont->coords.y1 + border + styleCoord(cont, KAV_STYLE_PAD_TOP) - kav_obj_get_scroll_y(cont);
    int32_t crossPos = f.row ? absY : absX;
    const bool colRtl = !f.row && rtl;

    // A cross size that follows the content leaves no spare room to distribute, unless a parent
    // layout has fixed that size.
    if ((f.row && styleCoord(cont, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT && !cont->h_layout) ||
        (!f.row && styleCoord(cont, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT && !cont->w_layout))
        trackPlace = KAV_FLEX_ALIGN_START;
    // Right-to-left columns begin at the right edge, so start and end trade places.
    if (colRtl) {
        if (trackPlace == KAV_FLEX_ALIGN_START) trackPlace = KAV_FLEX_ALIGN_END;
        else if (trackPlace == KAV_FLEX_ALIGN_END) trackPlace = KAV_FLEX_ALIGN_START;
    }

    const int32_t cnt = static_cast<int32_t>(kav_gui_obj_get_child_cnt(cont));
    const int32_t firstIdx = f.rev ? cnt - 1 : 0;
    int32_t extraTrackGap = 0;
    // Placing the tracks as a block needs their total size first, hence this measuring pass
    // without descriptors. Start placement needs no total and skips it.
    if (trackPlace != KAV_FLEX_ALIGN_START) {
        int32_t total = 0;
        uint32_t tracks = 0;
        Track t;
        for (int32_t i = firstIdx; i >= 0 && i < cnt;) {
            i = findTrackEnd(cont, &f, i, maxMain, itemGap, &t, false, nullptr);
            if (t.count == 0) break;
            total += t.cross + (tracks > 0 ? trackGap : 0);
            ++tracks;
        }
        placeContent(trackPlace, f.row ? contentH : contentW, total, tracks, &crossPos, &extraTrackGap);
        // Moves to the right edge of the block, because each track subtracts its width before it
        // is placed. With content width 200 and tracks of 50 and 40 at gap 10, default placement
        // puts them at offsets 150 and 100.
        if (colRtl) crossPos += total;
    }

    // One descriptor a child at most, for every track of this run.
    auto *dscBuf = static_cast<GrowDsc *>(
        kav_mem_buf_get(static_cast<uint32_t>(std::max<int32_t>(cnt, 1)) * static_cast<uint32_t>(sizeof(GrowDsc))));
    for (int32_t i = firstIdx; i >= 0 && i < cnt;) {
        Track t;
        // The buffer is refilled from its beginning for each track, so descriptors are valid only
        // until the next call.
        const int32_t next = findTrackEnd(cont, &f, i, maxMain, itemGap, &t, true, dscBuf);
        if (t.count == 0) break;
        if (colRtl) crossPos -= t.cross;
        if (t.growCount > 0 && t.dsc != nullptr) growItems(&t);

        int32_t mainPos = 0;
        int32_t placeGap = 0;
        placeContent(mainPlace, maxMain, t.main, t.count, &mainPos, &placeGap);
        // From here mainPos is the right edge of the next item. With width 200, gap 10 and items
        // of 50 and 40 placed at the start, they land at 150 and 100.
        const bool rowRtl = f.row && rtl;
        // Right to left mirrors the placement: laid leftward from the right edge.
        if (rowRtl) mainPos = contentW - mainPos;

        uint32_t dscIdx = 0;
        uint32_t taken = 0;
        const int32_t step = f.rev ? -1 : 1;
        // The child count is read anew on each pass, since handlers run by resizeItem may have
        // removed children.
        for (int32_t k = i; taken < t.count && k >= 0 && k < static_cast<int32_t>(kav_gui_obj_get_child_cnt(cont));
             k += step) {
            KavCGuiObject_t *item = kav_gui_obj_get_child(cont, k);
            if (!isItem(item)) continue;
            ++taken;
            // Descriptors were stored in the same walking order, so a single cursor is enough to
            // match them.
            if (t.dsc != nullptr && dscIdx < t.dscCount && t.dsc[dscIdx].item == item) {
                if (!resizeItem(f, cont, item, t.dsc[dscIdx].finalSize)) {
                    kav_mem_buf_release(dscBuf);
                    return;
                }
                ++dscIdx;
            } else {
                // Items without a descriptor keep their own size, so marks left from an earlier
                // run are removed.
                item->w_layout = 0;
                item->h_layout = 0;
            }
            // Read after the resize, whose handlers may have changed the item; t.cross still holds
            // the value measured before.
            const int32_t itemMain = mainSize(f, item);
            const int32_t itemCross = crossSize(f, item);
            int32_t crossOfs = 0;
            if (crossPlace == KAV_FLEX_ALIGN_END) crossOfs = t.cross - itemCross;
            else if (crossPlace == KAV_FLEX_ALIGN_CENTER) crossOfs = (((t.cross + 1) & ~1) - itemCross) / 2;
            if (rowRtl) mainPos -= itemMain;
            // Percentages refer to the item's own size, so 50% shifts an item 80 wide by 40.
            const int32_t tx = resolvePct(styleCoord(item, KAV_STYLE_TRANSLATE_X), kav_area_get_width(&item->coords));
            const int32_t ty = resolvePct(styleCoord(item, KAV_STYLE_TRANSLATE_Y), kav_area_get_height(&item->coords));
            const int32_t x = (f.row ? absX + mainPos : crossPos + crossOfs) + tx;
            const int32_t y = (f.row ? crossPos + crossOfs : absY + mainPos) + ty;
            if (x != item->coords.x1 || y != item->coords.y1) {
                const auto dx = static_cast<KavCGuiCoord_t>(x - item->coords.x1);
                const auto dy = static_cast<KavCGuiCoord_t>(y - item->coords.y1);
                kav_gui_obj_invalidate(item);
                kav_area_move(&item->coords, dx, dy);
                kav_gui_obj_invalidate(item);
                kav_gui_obj_move_children_by(item, dx, dy, true);
            }
            if (rowRtl) mainPos -= placeGap + itemGap;
            else mainPos += itemMain + placeGap + itemGap;
        }
        // Right to left, the track's width was already subtracted before placing, so only the gaps
        // remain.
        crossPos += colRtl ? -(extraTrackGap + trackGap) : t.cross + extraTrackGap + trackGap;
        // Without progress the same track would be laid out forever.
        if (next == i) break;
        i = next;
    }
    kav_mem_buf_release(dscBuf);

    // Has to follow the placement, since the content size depends on where the items ended up.
    if (styleCoord(cont, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT || styleCoord(cont, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT)
        kav_gui_obj_refr_size(cont);
    // Sent last, so a handler may delete the container: nothing uses it afterwards and the result
    // can be ignored.
    kav_gui_event_send(cont, KAV_EVENT_LAYOUT_CHANGED, nullptr);
}
