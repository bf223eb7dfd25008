// The server's per-frame skeleton memory: model instances of server entities
// take their bone matrices from it when hit detection or tags need a skeleton.
#pragma once

struct DObj;
struct PartMask;

// A new game frame: skeletons handed out before are stale.
void SV_BeginSkeletonFrame();
// 1 when the bones are complete in this generation; 0 when the caller
// computes now. A request that does not fit prints "WARNING:
// SV_SKEL_MEMORY_SIZE exceeded" once per generation and starts a new one.
int SV_PrepareSkeletonForBones(const PartMask *needed, DObj *obj);
int SV_PrepareSkeletonForBone(int bone, DObj *obj);
