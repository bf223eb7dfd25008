// Thread wait/notify ping-pong: two threads wake each other in turn.
run(n)
{
    level.rounds = 0;
    level thread pong();
    level thread ping(n);
}

ping(n)
{
    self endon("finished");
    for (i = 0; i < n; i++)
    {
        self notify("ping");
        self waittill("pong");
    }
    self notify("finished");
}

pong()
{
    self endon("finished");
    for (;;)
    {
        self waittill("ping");
        level.rounds++;
        self notify("pong");
    }
}
