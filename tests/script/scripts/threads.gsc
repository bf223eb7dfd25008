// Conformance: thread calls, waits, notifications in order, endon.
main()
{
    level thread waiter("a");
    level thread waiter("b");
    thread ender();
    println("started");
    wait 0.05;
    level notify("go", 1, 2);
    println("notified");
    wait 0.1;
    level notify("stop");
    wait 0.05;
    level notify("go", 3, 4);
    println("done");
}

waiter(name)
{
    self waittill("go", x, y);
    println(name, " got ", x, " ", y);
}

ender()
{
    level endon("stop");
    for (;;)
    {
        level waittill("go", v);
        println("ender ", v);
    }
}
