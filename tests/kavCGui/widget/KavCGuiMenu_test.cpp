/*
 * Drives a menu widget through page changes and checks which page is on show, how deep the history
 * is and what the header displays. Pages are created into a hidden storage object; showing one
 * moves it under the main area or the sidebar, and taking it off moves it back. Clicks on linked
 * objects push pages and the back button pops them. The fixture wires a small graph of pages that
 * the tests walk, including deletions and allocation failures midway.
 */
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

// Gives the tests access to the menu's own fields, such as storage, main and link_ll. The cast
// checks nothing, so the object must really be a menu.
KavCGuiMenu_t *M(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiMenu_t *>(o); }

// Sends the event straight to the object with no input device in between. That is why the tests
// can click a hidden back button, or a link on a page that is still in the storage.
void click(KavCGuiObject_t *o) { kav_gui_event_send(o, KAV_EVENT_CLICKED, nullptr); }

// Looks at the object's own flag only: a child of a hidden parent still counts as shown. Null
// counts as not shown, which lets callers pass parts that may not exist.
bool shown(const KavCGuiObject_t *o) { return o != nullptr && !kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN); }

class MenuTest : public kavtest::GuiTest {
protected:
    // The base SetUp() must run first, since the menu is created on its screen. The links then
    // form the graph root_ to a_ to b_, with side_ leading to root_. These three links are also
    // the base count that the allocation test relies on.
    void SetUp() override {
        GuiTest::SetUp();
        menu_ = kav_menu_create(screen());
        ASSERT_NE(menu_, nullptr);
        kav_obj_set_style_text_font(menu_, &kav_font_brae_sans_14, 0);
        kav_gui_obj_set_size(menu_, 400, 300);
        root_ = kav_menu_page_create(menu_, nullptr);
        a_ = kav_menu_page_create(menu_, "Page A");
        b_ = kav_menu_page_create(menu_, "Page B");
        side_ = kav_menu_page_create(menu_, "Side");
        linkA_ = kav_menu_cont_create(root_);
        linkB_ = kav_menu_cont_create(a_);
        tab_ = kav_menu_cont_create(side_);
        kav_menu_set_load_page_event(menu_, linkA_, a_);
        kav_menu_set_load_page_event(menu_, linkB_, b_);
        kav_menu_set_load_page_event(menu_, tab_, root_);
    }
    // The placeholder keeps a hidden title apart from a title that is shown but empty.
    const char *mainTitle() const {
        KavCGuiObject_t *t = M(menu_)->main_header_title;
        return shown(t) ? kav_label_get_text(t) : "(hidden)";
    }
    KavCGuiObject_t *back() const { return kav_menu_get_main_header_back_btn(menu_); }
    KavCGuiObject_t *menu_ = nullptr;
    KavCGuiObject_t *root_ = nullptr;
    KavCGuiObject_t *a_ = nullptr;
    KavCGuiObject_t *b_ = nullptr;
    KavCGuiObject_t *side_ = nullptr;
    KavCGuiObject_t *linkA_ = nullptr;
    KavCGuiObject_t *linkB_ = nullptr;
    KavCGuiObject_t *tab_ = nullptr;
};

TEST_F(MenuTest, PagesWaitInTheStorage) {
    for (KavCGuiObject_t *p : {root_, a_, b_, side_}) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(kav_gui_obj_get_parent(p), M(menu_)->storage);
    }
    EXPECT_FALSE(shown(M(menu_)->storage));
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), nullptr);
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 0);
    EXPECT_TRUE(kav_gui_obj_has_flag(linkA_, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_STREQ(reinterpret_cast<KavCGuiMenuPage_t *>(a_)->title, "Page A");
    EXPECT_EQ(kav_menu_page_create(nullptr, "x"), nullptr);
}

// Navigation as a script: each step, then the page on show, the depth, the
// back button and the title.
TEST_F(MenuTest, NavigationSequences) {
    // One row of the navigation script: an action and the state expected right after it. The steps
    // share one menu, so each builds on the state left by the one before and their order matters.
    struct Step {
        const char *name;
        std::function<void()> act;
        // Points to the fixture's field holding the page; null means that no page is expected on
        // show.
        KavCGuiObject_t **page;
        uint8_t depth;
        bool backShown;
        const char *title;
    };
    KavCGuiObject_t **none = nullptr;
    // The depth counts the pages in the history, the current one included: root is 1, link A makes
    // 2, link B makes 3, and two clicks on back return to 1. After a null page the depth is 0, so
    // link A then gives 1 and no back button. Clearing the history drops the depth to 0 but leaves
    // page A on show.
    const std::vector<Step> steps = {
        {"root", [&] { kav_menu_set_page(menu_, root_); }, &root_, 1, false, "(hidden)"},
        {"root back button on", [&] { kav_menu_set_mode_root_back_btn(menu_, true); }, &root_, 1, true,
         "(hidden)"},
        {"root back button off", [&] { kav_menu_set_mode_root_back_btn(menu_, false); }, &root_, 1, false,
         "(hidden)"},
        {"follow link A", [&] { click(linkA_); }, &a_, 2, true, "Page A"},
        {"follow link B", [&] { click(linkB_); }, &b_, 3, true, "Page B"},
        {"back", [&] { click(back()); }, &a_, 2, true, "Page A"},
        {"back again", [&] { click(back()); }, &root_, 1, false, "(hidden)"},
        {"back at the root does nothing", [&] { click(back()); }, &root_, 1, false, "(hidden)"},
        {"a page that is no page is ignored", [&] { kav_menu_set_page(menu_, linkA_); }, &root_, 1, false,
         "(hidden)"},
        {"null page empties the history", [&] { kav_menu_set_page(menu_, nullptr); }, none, 0, false, "(hidden)"},
        {"link again", [&] { click(linkA_); }, &a_, 1, false, "Page A"},
        {"clear history", [&] { kav_menu_clear_history(menu_); }, &a_, 0, false, "Page A"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(kav_menu_get_cur_main_page(menu_), s.page != nullptr ? *s.page : nullptr);
        EXPECT_EQ(kav_menu_get_cur_depth(menu_), s.depth);
        // The last step is only asked about page, depth and title; the state of the back button is
        // left open there.
        if (std::string(s.name) != "clear history") {
            EXPECT_EQ(shown(back()), s.backShown);
            // Hiding and clickability must change together, so a back button that is not shown
            // takes no input either.
            EXPECT_EQ(kav_gui_obj_has_flag(back(), KAV_GUI_OBJ_FLAG_CLICKABLE), s.backShown);
        }
        EXPECT_STREQ(mainTitle(), s.title);
        if (s.page != nullptr) {
            EXPECT_EQ(kav_gui_obj_get_parent(*s.page), M(menu_)->main);
        }
    }
}

TEST_F(MenuTest, BackButtonRootAndDepth) {
    kav_menu_set_page(menu_, root_);
    click(linkA_);
    click(back());
    // prev_depth holds the depth before the latest back click. Going from 2 to 1 leaves 2, so that
    // click was not yet one at the root; the next click starts at 1, moves nowhere and is reported
    // as root.
    EXPECT_EQ(M(menu_)->prev_depth, 2);
    EXPECT_TRUE(kav_menu_back_btn_is_root(menu_, back()) == false);
    click(back());
    EXPECT_EQ(M(menu_)->prev_depth, 1);
    EXPECT_TRUE(kav_menu_back_btn_is_root(menu_, back()));
    EXPECT_FALSE(kav_menu_back_btn_is_root(menu_, linkA_));
    // The depth saturates instead of wrapping.
    for (int i = 0; i < 300; ++i) click(i % 2 ? linkA_ : linkB_);
    // From depth 1, 300 clicks would reach 301, which an eight-bit counter would wrap to 45. The
    // clicks alternate between two links so that each asks for a page other than the one on show.
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 255);
    click(back());
    // Still 255, because the history holds more entries than the counter can express and one step
    // back does not bring it below the limit.
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 255);
    EXPECT_TRUE(shown(back()));
}

TEST_F(MenuTest, SidebarLinksRestartTheHistory) {
    kav_menu_set_page(menu_, root_);
    click(linkA_);
    kav_menu_set_sidebar_page(menu_, side_);
    EXPECT_EQ(kav_menu_get_cur_sidebar_page(menu_), side_);
    ASSERT_NE(M(menu_)->sidebar, nullptr);
    EXPECT_EQ(kav_gui_obj_get_index(M(menu_)->sidebar), 1u);
    EXPECT_EQ(kav_gui_obj_get_parent(side_), M(menu_)->sidebar);
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), a_);  // still on show
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 2);
    EXPECT_TRUE(shown(back()));
    EXPECT_FALSE(shown(kav_menu_get_sidebar_header_back_btn(menu_)));
    EXPECT_STREQ(kav_label_get_text(M(menu_)->sidebar_header_title), "Side");
    EXPECT_TRUE(kav_menu_back_btn_is_root(menu_, kav_menu_get_sidebar_header_back_btn(menu_)));

    click(tab_);  // a link in the sidebar: history restarts
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), root_);
    // A normal step from depth 2 would have given 3; a link in the sidebar drops the old entries
    // first, so the new page is the only one.
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 1);
    EXPECT_FALSE(shown(back()));
    EXPECT_TRUE(kav_gui_obj_has_state(tab_, KAV_STATE_CHECKED));

    kav_menu_set_sidebar_page(menu_, nullptr);  // the sidebar goes, main stays
    EXPECT_EQ(M(menu_)->sidebar, nullptr);
    EXPECT_EQ(kav_menu_get_sidebar_header(menu_), nullptr);
    // Removing the sidebar must not delete its page: side_ returns to the storage and can be shown
    // again.
    EXPECT_EQ(kav_gui_obj_get_parent(side_), M(menu_)->storage);
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), root_);
    EXPECT_FALSE(kav_gui_obj_has_state(tab_, KAV_STATE_CHECKED));
    kav_refr_now(disp_);
}

TEST_F(MenuTest, HeaderModesAndAnEmptyHeader) {
    kav_menu_set_page(menu_, root_);  // no title, no back button: nothing in the header
    kav_gui_obj_update_layout(screen());
    EXPECT_FALSE(shown(kav_menu_get_main_header(menu_)));
    click(linkA_);
    kav_gui_obj_update_layout(screen());
    KavCGuiObject_t *header = kav_menu_get_main_header(menu_);
    EXPECT_TRUE(shown(header));
    EXPECT_EQ(kav_gui_obj_get_index(header), 0u);
    kav_menu_set_mode_header(menu_, KAV_MENU_HEADER_BOTTOM_FIXED);
    // The header's place among its siblings decides where it is laid out: index 0 puts it above
    // the page, index 1 below it.
    EXPECT_EQ(kav_gui_obj_get_index(header), 1u);
    kav_gui_obj_update_layout(screen());
    EXPECT_GT(header->coords.y1, a_->coords.y1);
    kav_menu_set_mode_header(menu_, KAV_MENU_HEADER_TOP_UNFIXED);
    EXPECT_EQ(kav_gui_obj_get_index(header), 0u);
    kav_menu_set_mode_header(menu_, 3);  // no such mode
    EXPECT_EQ(M(menu_)->mode_header, KAV_MENU_HEADER_TOP_UNFIXED);
}

// Relinking frees the old record directly: the object's own delete handlers
// do not run while it lives.
TEST_F(MenuTest, RelinkingRunsNoDeleteHandlers) {
    // The callback is a plain function without captures, so it reaches the counter through the
    // event's user data.
    int deletes = 0;
    kav_gui_obj_add_event_cb(linkA_, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
                             KAV_EVENT_DELETE, &deletes);
    // SetUp() has already linked linkA_ to a_, so both calls replace an existing link; the second
    // even repeats the same target.
    kav_menu_set_load_page_event(menu_, linkA_, b_);
    kav_menu_set_load_page_event(menu_, linkA_, b_);
    EXPECT_EQ(deletes, 0);
    kav_menu_set_page(menu_, root_);
    click(linkA_);
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), b_);
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 2);  // one link, one step
    kav_gui_obj_del(linkA_);
    EXPECT_EQ(deletes, 1);
}

// A page deleted while it is in the history leaves no dangling entry.
TEST_F(MenuTest, DeletedPagesLeaveTheHistory) {
    kav_menu_set_page(menu_, root_);
    click(linkA_);
    click(linkB_);
    kav_gui_obj_del(a_);
    // The history was root_, a_, b_. Deleting a_ from the middle takes out its entry alone, so 3
    // becomes 2 and back goes from b_ straight to root_.
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 2);
    click(back());
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), root_);
    kav_gui_obj_del(root_);
    // Deleting the page on show leaves the menu without a current page instead of a pointer to
    // freed memory.
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), nullptr);
    kav_refr_now(disp_);
}

// A link on an object outside the menu outlives the menu, and a link
// outlives its page: clicking it afterwards does nothing, deleting it frees
// it (AddressSanitizer and LeakSanitizer watch both), and it can be made a
// link of another menu.
TEST_F(MenuTest, LinksOutliveTheirMenuAndTheirPage) {
    // Both link objects are children of the screen, not of the menu, so they survive when the menu
    // is deleted below.
    KavCGuiObject_t *outside = kav_gui_obj_create(screen());
    KavCGuiObject_t *toGone = kav_gui_obj_create(screen());
    KavCGuiObject_t *gone = kav_menu_page_create(menu_, "Gone");
    kav_menu_set_load_page_event(menu_, outside, b_);
    kav_menu_set_load_page_event(menu_, toGone, gone);
    kav_menu_set_page(menu_, root_);
    kav_gui_obj_del(gone);
    click(toGone);
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), root_);
    EXPECT_EQ(kav_menu_get_cur_depth(menu_), 1);
    click(outside);
    EXPECT_EQ(kav_menu_get_cur_main_page(menu_), b_);

    kav_gui_obj_del(menu_);
    menu_ = nullptr;
    click(outside);
    click(toGone);
    kav_gui_obj_del(toGone);

    KavCGuiObject_t *other = kav_menu_create(screen());
    KavCGuiObject_t *page = kav_menu_page_create(other, "Other");
    // outside still carries the link from the deleted menu; linking it again must replace that one
    // with a link to the new menu's page.
    kav_menu_set_load_page_event(other, outside, page);
    click(outside);
    EXPECT_EQ(kav_menu_get_cur_main_page(other), page);
    kav_gui_obj_del(outside);
    // The menu keeps its links in a list, and deleting a linked object must take its record out of
    // that list.
    EXPECT_EQ(_KavCLinkList_get_len(&M(other)->link_ll), 0u);
    kav_refr_now(disp_);
}

TEST_F(MenuTest, AllocationFailuresLeaveNothingHalfMade) {
    // A page is either complete with its title or null, never an object without the title. Null is
    // accepted only if the failure really struck.
    int64_t n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *p = kav_menu_page_create(menu_, "Title");
        const bool fired = fail.disarm();
        if (p != nullptr) {
            EXPECT_STREQ(reinterpret_cast<KavCGuiMenuPage_t *>(p)->title, "Title");
            kav_gui_obj_del(p);
        }
        if (!fired) {
            EXPECT_NE(p, nullptr);
        }
    });
    EXPECT_GT(n, 0);
    kav_menu_set_page(menu_, root_);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        click(linkA_);
        const bool fired = fail.disarm();
        // A click under failure may end in just two ways: the whole step is done, or page and
        // depth are as before. Clicking back after a completed step restores root_ at depth 1 for
        // the next round.
        if (kav_menu_get_cur_main_page(menu_) == a_) {
            EXPECT_EQ(kav_menu_get_cur_depth(menu_), 2);
            click(back());
        } else {
            EXPECT_TRUE(fired);
            EXPECT_EQ(kav_menu_get_cur_main_page(menu_), root_);  // nothing changed
            EXPECT_EQ(kav_menu_get_cur_depth(menu_), 1);
        }
    });
    EXPECT_GT(n, 0);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_menu_set_sidebar_page(menu_, side_);
        fail.disarm();
        if (kav_menu_get_cur_sidebar_page(menu_) == side_) {
            EXPECT_NE(M(menu_)->sidebar_header_title, nullptr);
            kav_menu_set_sidebar_page(menu_, nullptr);
        } else {
            EXPECT_EQ(M(menu_)->sidebar, nullptr);
        }
        // Holds on both paths: after success the sidebar was taken down again, and after a failure
        // side_ must not be stranded in a half-built sidebar.
        EXPECT_EQ(kav_gui_obj_get_parent(side_), M(menu_)->storage);
    });
    EXPECT_GT(n, 0);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *link = kav_gui_obj_create(screen());
        if (link == nullptr) return;
        kav_menu_set_load_page_event(menu_, link, b_);
        fail.disarm();
        kav_menu_set_page(menu_, root_);
        click(link);
        const bool linked = kav_menu_get_cur_main_page(menu_) == b_;
        // The fixture's own links make 3, and this one makes 4 if it was set up. A failed link
        // must neither react to the click nor leave a record in the list.
        EXPECT_EQ(_KavCLinkList_get_len(&M(menu_)->link_ll), linked ? 4u : 3u);
        kav_gui_obj_del(link);
        // Keeps this round's history from carrying over into the next one.
        kav_menu_clear_history(menu_);
    });
    EXPECT_GT(n, 0);
    n = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *m = kav_menu_create(screen());
        // Disarmed before the page is made, so failures hit only the creation of the menu. A menu
        // that was returned must then be fully usable: it takes a page, draws and can be deleted.
        fail.disarm();
        if (m == nullptr) return;
        KavCGuiObject_t *p = kav_menu_page_create(m, "p");
        kav_menu_set_page(m, p);
        kav_refr_now(disp_);
        kav_gui_obj_del(m);
    });
    EXPECT_GT(n, 0);
}

}  // namespace
