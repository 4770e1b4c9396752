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
// Sines and constants of every binade from the smallest denormal to the
// largest float, both signs, after two steady sines: every output within the
// object's bound of its input's peak, and a steady sine read at its level by
// the objects that measure it. At any block size, in a subpatch resampled by
// `factor` ([block~ <block> 1 <factor>]), on `channels` channels (channel c
// below the last one 1000 times quieter than the next, so that a channel read
// in place of another shows).
Plan sweep(const ObjectInfo& s, const Variant& v, int block, double sr, double factor, int channels, unsigned seed,
           const Profile& pr);
// snipcatch~ recording bursts out of silence at any block size: each
// recording holds its onset block and what follows, sample for sample.
Plan onsets(int block, double sr, unsigned seed, const Profile& pr);
// The recorder and the player on one array, every message of their control
// outlets setting off a reaction that rebuilds the signal graph (DSP off and
// on, the array resized, a sound file read into it).
Plan reactions(int block, double sr, unsigned seed, const Profile& pr);
// Noise, sines and silence at `sr`, in a subpatch resampled by `factor`,
// from `setting` (a message of the object's, delivered before audio starts):
// for comparing a resampled subpatch with a host at its rate.
Plan rated(const ObjectInfo& s, const Variant& v, double sr, double factor, const std::string& setting);
// The recorder and player sharing arrays that are resized, deleted and
// re-created while audio runs, with cue pairs at the region's edges.
Plan sampler(int block, double sr, unsigned seed, const Profile& pr);

}  // namespace val
