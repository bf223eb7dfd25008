// The server's per-frame skeleton memory: model instances of server entities
// take their bone matrices from it when hit detection or tags need a skeleton.
#pragma once

struct DObj;
struct PartMask;

// Bytes of the server's skeleton memory.
constexpr int SV_SKEL_MEMORY_SIZE = 0x3fff0;

// A new game frame: skeletons handed out before are stale.
void SV_BeginSkeletonFrame();
// 1 when nothing is to be computed (the bones are complete, or the request
// did not fit: "WARNING: SV_SKEL_MEMORY_SIZE exceeded" and handing out starts
// over in a new generation); 0 when the caller computes now.
int SV_PrepareSkeletonForBones(const PartMask *needed, DObj *obj);
int SV_PrepareSkeletonForBone(int bone, DObj *obj);
