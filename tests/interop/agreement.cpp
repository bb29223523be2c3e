/*
 * Reads one page with four independent tools, leaving out those listed as misreading it, and
 * counts how many see the expected picture.
 */
#include "agreement.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace interop {

void ExpectReadersAgree(const Workspace& work, const std::string& name, int pageIndex, const Picture& want,
                        const Picture* blackWhite, const std::vector<Tool>& misread) {
    int agreeing = 0;
    for (Tool t : {Tool::ImageMagick, Tool::GraphicsMagick, Tool::Netpbm, Tool::Pillow}) {
        if (std::find(misread.begin(), misread.end(), t) != misread.end()) continue;
        const std::optional<Picture> seen = ReadWith(t, work, name, pageIndex);
        if (!seen) {
            ADD_FAILURE() << ToolName(t) << " could not read " << name << " page " << pageIndex;
            continue;
        }
        // ImageMagick is held to the inverted picture alone on 1-bit pages; the others may match
        // `blackWhite` or `want`.
        if (blackWhite != nullptr && t == Tool::ImageMagick) {
            const Picture whiteBlack = Inverted(*blackWhite);
            EXPECT_EQ(FirstDifference(*seen, whiteBlack), "same") << "ImageMagick, page " << pageIndex;
            agreeing += *seen == whiteBlack;
        } else if (blackWhite != nullptr && *seen == *blackWhite) {
            ++agreeing;
        } else {
            EXPECT_EQ(FirstDifference(*seen, want), "same") << ToolName(t) << ", page " << pageIndex;
            agreeing += *seen == want;
        }
    }
    // Tools left out do not count, so `misread` can name at most two of the four.
    EXPECT_GE(agreeing, 2) << "too few readers agree on " << name << " page " << pageIndex;
}

} // namespace interop
