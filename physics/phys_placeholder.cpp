// Physics as this build has it: no world holds a body, so a step moves nothing.
#include "physics/phys.h"

#include "collision/cm_physcollmap.h"

void Phys_RunFrame(int) {}
void Phys_ShutdownWorlds() {}

// Until the physics' own mass model lands: unit density over the touching
// cells; the moments about the centre of mass (y^2 + z^2, x^2 + z^2,
// x^2 + y^2) and the products (-xy, -xz, -yz), per unit mass, each cell a
// point at its centre. A map that touches no cell takes the bounds' centre.
void PhysCollMap_ComputeMassProperties(const Vec3 maxs, const Vec3 mins, PhysicsCollisionMap *map)
{
    Vec3 cell, half;
    for (int i = 0; i < 3; i++)
    {
        cell[i] = (maxs[i] - mins[i]) / PHYS_MASS_CELLS;
        half[i] = cell[i] * 0.5f;
    }
    double sum[3] = {0.0, 0.0, 0.0}, sq[3] = {0.0, 0.0, 0.0}, cross[3] = {0.0, 0.0, 0.0};
    int touching = 0;
    for (int x = 0; x < PHYS_MASS_CELLS; x++)
        for (int y = 0; y < PHYS_MASS_CELLS; y++)
            for (int z = 0; z < PHYS_MASS_CELLS; z++)
            {
                const Vec3 p = {mins[0] + (x + 0.5f) * cell[0], mins[1] + (y + 0.5f) * cell[1],
                                mins[2] + (z + 0.5f) * cell[2]};
                if (!CM_PhysCollMapCellTouches(map, p, half))
                    continue;
                touching++;
                for (int i = 0; i < 3; i++)
                {
                    sum[i] += p[i];
                    sq[i] += double(p[i]) * p[i];
                }
                cross[0] += double(p[0]) * p[1];
                cross[1] += double(p[0]) * p[2];
                cross[2] += double(p[1]) * p[2];
            }
    if (!touching)
    {
        for (int i = 0; i < 3; i++)
            map->massCentre[i] = (mins[i] + maxs[i]) * 0.5f;
        Vec3_Clear(map->inertiaMoments);
        Vec3_Clear(map->inertiaProducts);
        return;
    }
    double c[3], var[3];
    for (int i = 0; i < 3; i++)
    {
        c[i] = sum[i] / touching;
        var[i] = sq[i] / touching - c[i] * c[i];
        map->massCentre[i] = static_cast<float>(c[i]);
    }
    map->inertiaMoments[0] = static_cast<float>(var[1] + var[2]);
    map->inertiaMoments[1] = static_cast<float>(var[0] + var[2]);
    map->inertiaMoments[2] = static_cast<float>(var[0] + var[1]);
    map->inertiaProducts[0] = static_cast<float>(-(cross[0] / touching - c[0] * c[1]));
    map->inertiaProducts[1] = static_cast<float>(-(cross[1] / touching - c[0] * c[2]));
    map->inertiaProducts[2] = static_cast<float>(-(cross[2] / touching - c[1] * c[2]));
}
