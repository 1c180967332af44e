/*
 * Drives a focus group through its public calls and checks the exact order of the events and
 * callbacks that follow. The fixture makes four objects on the screen and one group; logCb and
 * focusCb write to one shared log, which the tests compare with short codes. Since setup actions
 * log as well, a test clears the log just before the step it examines. Membership is checked from
 * both sides, by the group's count and by the object's own group, also after objects or groups are
 * deleted and when allocations fail.
 */
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <string>
#include <vector>

namespace {

// "F1" focus of member 1, "D0" defocus of member 0, "cb" the focus callback.
std::vector<std::string> g_log;
KavCGuiObject_t *g_members[4];

// Compares addresses only and never reads the object, so entries of deleted objects do no harm. An
// object that isn't in the array gives -1.
int indexOf(const KavCGuiObject_t *obj) {
    for (int k = 0; k < 4; ++k)
        if (g_members[k] == obj) return k;
    return -1;
}

void logCb(KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
    // The callback is registered for all events, so the others, such as those of deletion or state
    // changes, are dropped here to keep the log comparable.
    if (c != KAV_EVENT_FOCUSED && c != KAV_EVENT_DEFOCUSED) return;
    g_log.push_back(std::string(c == KAV_EVENT_FOCUSED ? "F" : "D") +
                    std::to_string(indexOf(kav_gui_event_get_target(e))));
}

void focusCb(KavCGuiGroup_t *) { g_log.push_back("cb"); }

class KavCGuiGroupTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        // The base has to run first, since screen() is used for the objects below.
        kavtest::GuiTest::SetUp();
        g_log.clear();
        for (auto &m : g_members) {
            m = kav_gui_obj_create(screen());
            kav_gui_obj_add_event_cb(m, logCb, KAV_EVENT_ALL, nullptr);
        }
        g_ = kav_gui_group_create();
        ASSERT_NE(g_, nullptr);
        // Only this group gets the callback; a second group made in a test logs events of its
        // members but no "cb".
        kav_gui_group_set_focus_cb(g_, focusCb);
    }
    void addThree() {
        // Adding member 0 focuses it at once, so the log is cleared afterwards. Member 3 stays
        // outside for tests that need an object without a group.
        for (int k = 0; k < 3; ++k) kav_gui_group_add_obj(g_, g_members[k]);
        g_log.clear();
    }
    KavCGuiObject_t *focused() const { return kav_gui_group_get_focused(g_); }
    KavCGuiGroup_t *g_ = nullptr;
    using Log = std::vector<std::string>;
};

TEST_F(KavCGuiGroupTest, TheFirstMemberIsFocusedAtOnce) {
    EXPECT_TRUE(kav_gui_group_get_wrap(g_));
    EXPECT_FALSE(kav_gui_group_get_editing(g_));
    EXPECT_EQ(kav_gui_group_get_focus_cb(g_), focusCb);
    kav_gui_group_add_obj(g_, g_members[0]);
    // Here the event comes before the group's callback; focusing an object directly gives the
    // reverse order, as the edit mode test shows.
    EXPECT_EQ(g_log, (Log{"F0", "cb"}));
    kav_gui_group_add_obj(g_, g_members[1]);
    kav_gui_group_add_obj(g_, g_members[1]);  // already a member
    EXPECT_EQ(g_log, (Log{"F0", "cb"}));
    EXPECT_EQ(kav_gui_group_get_obj_count(g_), 2u);
    EXPECT_EQ(kav_gui_obj_get_group(g_members[1]), g_);
    EXPECT_EQ(kav_gui_group_get_focused(nullptr), nullptr);
    EXPECT_EQ(kav_gui_group_get_obj_count(nullptr), 0u);
    EXPECT_FALSE(kav_gui_group_get_wrap(nullptr));
    EXPECT_EQ(kav_gui_group_get_focus_cb(nullptr), nullptr);
}

TEST_F(KavCGuiGroupTest, NextAndPrevWrapOrStop) {
    addThree();
    kav_gui_group_focus_obj(g_members[2]);
    g_log.clear();
    kav_gui_group_focus_next(g_);
    EXPECT_EQ(g_log, (Log{"D2", "F0", "cb"}));
    kav_gui_group_focus_prev(g_);
    EXPECT_EQ(focused(), g_members[2]);
    kav_gui_group_set_wrap(g_, false);
    g_log.clear();
    kav_gui_group_focus_next(g_);
    // Without wrapping, the last member still gets its defocus event, but no focus event or
    // callback follows and it stays the focused one.
    EXPECT_EQ(g_log, (Log{"D2"}));
    EXPECT_EQ(focused(), g_members[2]);
    kav_gui_group_focus_freeze(g_, true);
    g_log.clear();
    kav_gui_group_focus_prev(g_);
    kav_gui_group_focus_obj(g_members[0]);
    // A frozen group ignores both the step and the direct request, without even a defocus event.
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(focused(), g_members[2]);
}

TEST_F(KavCGuiGroupTest, DisabledAndHiddenMembersAreSkipped) {
    addThree();
    kav_gui_obj_add_state(g_members[1], KAV_STATE_DISABLED);
    kav_gui_group_focus_next(g_);
    EXPECT_EQ(focused(), g_members[2]);
    kav_gui_obj_clear_state(g_members[1], KAV_STATE_DISABLED);
    KavCGuiObject_t *parent = kav_gui_obj_create(screen());
    // Only the parent gets the hidden flag, so skipping member 0 requires a look at its ancestors.
    // From 2, the step wraps, passes over 0 and lands on 1.
    kav_gui_obj_set_parent(g_members[0], parent);
    kav_gui_obj_add_flag(parent, KAV_GUI_OBJ_FLAG_HIDDEN);  // hidden through an ancestor
    kav_gui_group_focus_next(g_);
    EXPECT_EQ(focused(), g_members[1]);
    kav_gui_obj_add_state(g_members[2], KAV_STATE_DISABLED);
    g_log.clear();
    kav_gui_group_focus_next(g_);  // nothing else to take it: back on the current one
    EXPECT_EQ(g_log, (Log{"D1"}));
    EXPECT_EQ(focused(), g_members[1]);
}

TEST_F(KavCGuiGroupTest, RemovingTheFocusedMemberRefocuses) {
    addThree();
    kav_gui_group_focus_obj(g_members[1]);
    kav_gui_group_remove_obj(g_members[1]);
    EXPECT_EQ(focused(), g_members[0]);  // previous, the default policy
    EXPECT_EQ(kav_gui_obj_get_group(g_members[1]), nullptr);
    // Added again at the end, which makes the order 0, 2, 1. Removing 0 then steps back past the
    // start to 1.
    kav_gui_group_add_obj(g_, g_members[1]);
    kav_gui_group_remove_obj(g_members[0]);  // the first: wraps to the last
    EXPECT_EQ(focused(), g_members[1]);
    kav_gui_group_set_refocus_policy(g_, KAV_GROUP_REFOCUS_POLICY_NEXT);
    // The order is now 2, 1, so the next one after 1 wraps to 2.
    kav_gui_group_remove_obj(g_members[1]);
    EXPECT_EQ(focused(), g_members[2]);
    g_log.clear();
    kav_gui_group_remove_obj(g_members[2]);
    // With no member left to take the focus, only the defocus event comes, without a callback.
    EXPECT_EQ(g_log, (Log{"D2"}));
    EXPECT_EQ(focused(), nullptr);
    EXPECT_EQ(kav_gui_group_get_obj_count(g_), 0u);
    kav_gui_group_remove_obj(g_members[2]);  // no group: nothing
}

TEST_F(KavCGuiGroupTest, EditModeRefocusesAndSendDataReachesTheFocused) {
    addThree();
    kav_gui_group_set_editing(g_, true);
    // Entering edit mode sends the focused member another focus event but doesn't call the
    // callback. Setting the same mode again sends nothing.
    EXPECT_EQ(g_log, (Log{"F0"}));
    kav_gui_group_set_editing(g_, true);
    EXPECT_EQ(g_log.size(), 1u);
    kav_gui_group_focus_obj(g_members[1]);  // leaves edit mode first
    EXPECT_FALSE(kav_gui_group_get_editing(g_));
    // The second F0 comes from leaving edit mode, before the focus moves. The callback then runs
    // before F1, when member 0 is already defocused.
    EXPECT_EQ(g_log, (Log{"F0", "F0", "D0", "cb", "F1"}));
    std::vector<uint32_t> keys;
    kav_gui_obj_add_event_cb(
        g_members[1],
        [](KavCGuiEvent_t *e) {
            static_cast<std::vector<uint32_t> *>(kav_gui_event_get_user_data(e))->push_back(kav_gui_event_get_key(e));
        },
        KAV_EVENT_KEY, &keys);
    EXPECT_EQ(kav_gui_group_send_data(g_, 'z'), KAV_RES_OK);
    EXPECT_EQ(keys, (std::vector<uint32_t>{'z'}));
    EXPECT_EQ(kav_gui_group_send_data(nullptr, 'z'), KAV_RES_OK);
}

TEST_F(KavCGuiGroupTest, SwappingKeepsTheFocusedObject) {
    addThree();
    kav_gui_group_focus_obj(g_members[0]);
    g_log.clear();
    kav_gui_obj_swap(g_members[0], g_members[2]);
    // The log names 2 as losing the focus although 0 had it before the swap; in the end 0 is
    // focused again, in its new place.
    EXPECT_EQ(g_log, (Log{"D2", "cb", "F0"}));
    EXPECT_EQ(focused(), g_members[0]);
    kav_gui_group_focus_next(g_);  // the order is now 2, 1, 0: 0 wraps to 2
    EXPECT_EQ(focused(), g_members[2]);
    KavCGuiGroup_t *other = kav_gui_group_create();
    kav_gui_group_add_obj(other, g_members[3]);
    kav_gui_group_swap_obj(g_members[3], g_members[1]);  // different groups: nothing
    EXPECT_EQ(kav_gui_obj_get_group(g_members[3]), other);
    kav_gui_group_del(other);
}

TEST_F(KavCGuiGroupTest, AddingToAnotherGroupLeavesTheOldOne) {
    addThree();
    KavCGuiGroup_t *other = kav_gui_group_create();
    kav_gui_group_add_obj(other, g_members[0]);  // it was focused in g_
    EXPECT_EQ(kav_gui_obj_get_group(g_members[0]), other);
    EXPECT_EQ(kav_gui_group_get_obj_count(g_), 2u);
    // Losing its focused first member, the old group follows the default policy and steps back,
    // wrapping to the last member, 2.
    EXPECT_EQ(focused(), g_members[2]);
    EXPECT_EQ(kav_gui_group_get_focused(other), g_members[0]);
    // Deleting it now leaves no node behind in either group (AddressSanitizer
    // would see the old group's node when it is next walked).
    kav_gui_obj_del(g_members[0]);
    // Two steps go once round the two members that remain, so a node left over from member 0 would
    // be met.
    kav_gui_group_focus_next(g_);
    kav_gui_group_focus_next(g_);
    EXPECT_EQ(kav_gui_group_get_obj_count(other), 0u);
    EXPECT_EQ(kav_gui_group_get_focused(other), nullptr);
    kav_gui_group_del(other);
}

TEST_F(KavCGuiGroupTest, DeletingMembersAndGroups) {
    addThree();
    kav_gui_group_focus_obj(g_members[1]);
    kav_gui_obj_del(g_members[1]);
    EXPECT_EQ(kav_gui_group_get_obj_count(g_), 2u);
    EXPECT_EQ(focused(), g_members[0]);
    kav_gui_obj_del(g_members[0]);
    kav_gui_obj_del(g_members[2]);
    EXPECT_EQ(focused(), nullptr);
    kav_gui_group_add_obj(g_, g_members[3]);
    g_log.clear();
    kav_gui_group_remove_all_objs(g_);
    // Removing all members defocuses the current one but doesn't run the focus callback.
    EXPECT_EQ(g_log, (Log{"D3"}));
    EXPECT_EQ(kav_gui_obj_get_group(g_members[3]), nullptr);
    kav_gui_group_add_obj(g_, g_members[3]);
    kav_gui_group_set_default(g_);
    g_log.clear();
    kav_gui_group_del(g_);
    // The group no longer exists, so the fixture's pointer is cleared before it could be used
    // again.
    g_ = nullptr;
    EXPECT_EQ(g_log, (Log{"D3"}));
    EXPECT_EQ(kav_gui_obj_get_group(g_members[3]), nullptr);
    EXPECT_EQ(kav_gui_group_get_default(), nullptr);
}

TEST_F(KavCGuiGroupTest, AllocationFailuresLeaveMembershipConsistent) {
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *o = kav_gui_obj_create(screen());
        if (o == nullptr) {
            // Disarmed on this early way out too, as nothing more is to be tested in this round.
            fail.disarm();
            return;
        }
        kav_gui_group_add_obj(g_, o);
        fail.disarm();
        // Joining may or may not have worked; either is accepted, as long as the object's group
        // and the group's count agree.
        const bool in = kav_gui_obj_get_group(o) == g_;
        EXPECT_EQ(kav_gui_group_get_obj_count(g_), in ? 1u : 0u);
        // Deleting the object must leave the group empty in both cases, which also gives the next
        // round a clean start.
        kav_gui_obj_del(o);
        EXPECT_EQ(kav_gui_group_get_obj_count(g_), 0u);
    });
}

}  // namespace
