// The kinds of hostile use the validator generates, for one object layout.
#pragma once

#include "validator.h"

namespace val {

struct Profile {
  bool soak = false;
  int steps = 1;  // multiplies the number of messages, creations and switches
  int seeds = 1;  // runs of each kind, block size and sample rate
};
Profile profile();  // from BRISOLDE_VALIDATOR_PROFILE ("quick", the default, or "soak")

// Creates and deletes the object many times, with every kind of creation
// argument, while audio runs and while it does not.
Plan lifecycle(const ObjectInfo& s, unsigned seed, const Profile& pr);
// Every message, messages it does not have, hostile arguments and floats into
// every inlet, on finite input: every output must stay finite.
Plan messages(const ObjectInfo& s, const Variant& v, int block, double sr, unsigned seed, const Profile& pr);
// NaN, infinities, 1e30, denormals, DC, full-scale noise and silence at the
// inputs: outputs finite where the object guards its input, and it recovers.
Plan signals(const ObjectInfo& s, const Variant& v, int block, double sr, unsigned seed, const Profile& pr);
// The same on multichannel cords of `channels` channels (hosts from 0.54 on).
Plan multichannel(const ObjectInfo& s, const Variant& v, int block, double sr, int channels, unsigned seed,
                  const Profile& pr);
// Block sizes and sample rates switched while audio runs, DSP off and on.
Plan switching(const ObjectInfo& s, const Variant& v, double sr, unsigned seed, const Profile& pr);
// The recorder and player sharing arrays that are resized, deleted and
// re-created while audio runs, with cue pairs at the region's edges.
Plan sampler(int block, double sr, unsigned seed, const Profile& pr);

}  // namespace val
