// Trees over a small skeleton: a model "body" (root and a chain c1..c3), a
// few animations written by the test-support writer, and a tree definition
// built by code, played by one client instance.
#pragma once

#include "tests/animation/anim_test_fixture.h"

class AnimTreeTest : public AnimTest
{
protected:
    void SetUp() override
    {
        AnimTest::SetUp();
        WriteModel("body", ChainParts({"root"}, {"c1", "c2", "c3"}));
        model = {Model("body"), 0, 0};
    }

    // A looping or non-looping animation of frames frames at rate frames per
    // second (frequency 1 for looping ones) with the given bones and notes.
    static XAnim *Anim(const char *name, int frames, bool looping, std::vector<XAnimTestBone> bones = {},
                       std::vector<XAnimTestNote> notes = {}, int framerate = -1)
    {
        XAnimTest desc;
        desc.frames = frames;
        desc.looping = looping;
        desc.framerate = framerate >= 0 ? framerate : (looping ? frames : frames - 1);
        desc.bones = std::move(bones);
        desc.notes = std::move(notes);
        const std::string bytes = XAnimTest_File(desc);
        XAnim *anim = XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()), XModel_AllocHunk);
        EXPECT_NE(anim, nullptr) << name;
        return anim;
    }

    // A bone with one constant rotation {x, y, z} and translation.
    static XAnimTestBone ConstBone(const char *name, std::vector<int> rot, float tx = 0, float ty = 0, float tz = 0)
    {
        XAnimTestBone bone;
        bone.name = name;
        bone.rotKeys = {rot};
        bone.constTrans = true;
        bone.transKeys = {{0, 0, 0}};
        bone.mins[0] = tx;
        bone.mins[1] = ty;
        bone.mins[2] = tz;
        return bone;
    }

    // def: root blend over entries 1 .. children; each child a leaf.
    void BuildFlatTree(const std::vector<XAnim *> &leaves, int rootFlags = 0)
    {
        def = XAnim_AllocTreeDef("flat", static_cast<uint32_t>(leaves.size() + 1), XModel_AllocHunk);
        XAnim_SetTreeBlendNode(static_cast<int>(leaves.size()), def, 0, "root", 1, rootFlags);
        for (size_t i = 0; i < leaves.size(); ++i)
            XAnim_SetTreeLeafAnim(leaves[i], def, static_cast<int>(i + 1), ("leaf" + std::to_string(i)).c_str());
        Instantiate();
    }

    void Instantiate()
    {
        inst = XAnimInstance{def, 0};
        obj = Com_BuildClientDObj(&model, 1, &inst, 1);
    }

    const XAnimInfo *Node(int entry) const
    {
        const int n = XAnim_FindInfoNode(&inst, entry, 0);
        return n ? XAnim_Info(n) : nullptr;
    }

    std::vector<std::string> NotifyNames() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < XAnim_NotifyCount(); ++i)
            names.push_back(XAnim_Notifies()[i].name);
        return names;
    }

    DObjModel model;
    XAnimTreeDef *def = nullptr;
    XAnimInstance inst = {};
    DObj *obj = nullptr;
};
