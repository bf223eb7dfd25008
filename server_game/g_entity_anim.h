// The animations of the game's entities over their model instances.
#pragma once

struct gentity;

// The weight pass of the entity's tree over a frame.
void G_UpdateEntityAnimWeights(gentity *entity, float seconds);
// The time pass with notetrack notifies; true when notifies were sent.
bool G_AdvanceEntityAnimWithNotifies(gentity *entity, float seconds);
// "g_dumpAnims": the named entity's tree on the "anim" channel.
void G_DumpEntityAnims();
