// The suite's verdict lines for record protection: "RATIO seal_1400 <ours/raw>" and
// "RATIO open_1400 <ours/raw>", our Seal and Open of 1,400-byte frames against raw
// OpenSSL doing the same work, measured pairwise (paired_ratio.h).
#pragma once

namespace brisdal::bench {

void PrintAEADRatios();

}  // namespace brisdal::bench
