// Port layout of the two plugins: audio inputs, audio outputs, then the
// intensity, enabled (bypass) and latency control ports. The Turtle
// description (calyx.ttl.in) numbers the ports the same way.
#ifndef CALYX_LV2_PORTS_H
#define CALYX_LV2_PORTS_H

#include <stdint.h>

constexpr char kMonoUri[] = "urn:calyx:lv2:denoise-mono";
constexpr char kStereoUri[] = "urn:calyx:lv2:denoise-stereo";
constexpr uint32_t kMaxChannels = 2;

struct PortLayout {
    uint32_t first_input, first_output, intensity, enabled, latency;
};

constexpr PortLayout kMonoPorts{0, 1, 2, 3, 4};
constexpr PortLayout kStereoPorts{0, 2, 4, 5, 6};

inline const PortLayout &layout_for(uint32_t channels) {
    return channels == 2 ? kStereoPorts : kMonoPorts;
}

#endif  // CALYX_LV2_PORTS_H
