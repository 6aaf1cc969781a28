#include "engine/classic/line_state.hpp"

namespace linpal7 {

void setIdentity(RemapTable& remap) {
    for (int k = 0; k < CODE_COUNT; ++k)
        remap.entry[k] = static_cast<ColourCode>(k);
}

void setIdentityForLine(RemapTable& remap, const LineCensus& census) {
    remap.entry[0] = 0;
    for (int i = 0; i < census.distinct; ++i) {
        remap.entry[census.appearanceOrder[i]] = census.appearanceOrder[i];
    }
}

}  // namespace linpal7
