// The allocation group's stream start.
#include "alloc/allocation.hpp"

#include <cstring>

namespace lyra {

void allocation_reset(allocation_state& a) {
    std::memset(a.smr, 0, sizeof a.smr);
    std::memset(a.allocation, 0, sizeof a.allocation);
    a.joint_image_cost = 0.0;
    std::memset(a.critical_share_db, 0, sizeof a.critical_share_db);
    std::memset(a.floor_lift_db, 0, sizeof a.floor_lift_db);
    // With SUBBANDS no bound counts as free to share, and with 0 the search may go down to the
    // widest sharing.
    a.joint_free_from = SUBBANDS;
    a.joint_share_from = 0;
}

} // namespace lyra
