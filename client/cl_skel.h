// The client's per-frame skeleton memory: model instances drawn in a frame
// take their bone matrices from it.
#pragma once

struct DObj;
struct PartMask;

// Bytes of the client's skeleton memory.
constexpr int CL_SKEL_MEMORY_SIZE = 262128;

// A new rendered frame: skeletons handed out before are stale.
void CL_BeginSkeletonFrame();
// 1 when nothing is to be computed (the bones are complete, or the frame's
// memory is exhausted: a warning once per frame); 0 when the caller computes.
int CL_PrepareSkeletonForBones(const PartMask *needed, DObj *obj);
int CL_PrepareSkeletonForBone(int bone, DObj *obj);
