// The developer's entity info drawing of the server game.
#pragma once

// With "g_entinfo" "all ents": every linked entity's number, kind and ground
// (items: their weapons and ammunition) as debug texts of the local client.
void G_DrawEntityInfo();
