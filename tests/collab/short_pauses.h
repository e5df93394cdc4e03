#pragma once
// The collaboration tests ask again for answers that may pass with pauses
// of milliseconds instead of the product's seconds: content that can't be
// right is still asked for as often, and a test of it stays quick.
#include <chrono>
#include <utility>

#include "cloud/collab/versions.h"

namespace orvik::testing {

class ShortAskAgainPauses {
public:
    // The product's plan, each pause and the whole a five-hundredth of it.
    ShortAskAgainPauses() {
        collab::AskAgainPlan plan = collab::default_ask_again_plan();
        for (auto& pause : plan.pauses) pause /= 500;
        plan.most_paused /= 500;
        previous_ = collab::set_ask_again_plan(std::move(plan));
    }
    ~ShortAskAgainPauses() { collab::set_ask_again_plan(std::move(previous_)); }
    ShortAskAgainPauses(const ShortAskAgainPauses&) = delete;
    ShortAskAgainPauses& operator=(const ShortAskAgainPauses&) = delete;

private:
    collab::AskAgainPlan previous_;
};

}  // namespace orvik::testing
