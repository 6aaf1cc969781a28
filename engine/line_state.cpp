#include "engine/line_state.hpp"

namespace linpal7 {

void setIdentity(RemapTable& remap) {
    for (int k = 0; k < CODE_COUNT; ++k)
        remap.entry[k] = static_cast<ColourCode>(k);
}

}  // namespace linpal7
