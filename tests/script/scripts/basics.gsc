// Conformance: arithmetic, strings, vectors, arrays, control flow.
main()
{
    x = 2 * 3 + 1;
    println(x);
    println(-300 + 1, " ", 70000, " ", -255);
    s = "a" + 1 + "b";
    println(s);
    v = (1, 2, 3);
    println(v);
    w = (x, 2, 3.5);
    println(w[0] + w[2]);
    a = [];
    for (i = 0; i < 5; i++)
        a[i] = i * i;
    println(a.size, " ", a[4]);
    sum = 0;
    i = 0;
    while (1)
    {
        i++;
        if (i == 3)
            continue;
        if (i > 6)
            break;
        sum += i;
    }
    println(sum);
    switch (sum)
    {
    case 18:
        println("eighteen");
        break;
    case "x":
        println("x");
    default:
        println("other");
    }
    println(fib(10), " ", twice(::add, 4));
    if (!isnine(x))
        println("not nine");
    else
        println("nine");
    println(x && 0, " ", x || 0, " ", !x, " ", ~x);
    level.count = 5;
    level.count += 2;
    println(level.count);
}

fib(n)
{
    if (n < 2)
        return n;
    return fib(n - 1) + fib(n - 2);
}

add(a, b)
{
    return a + b;
}

twice(f, v)
{
    return [[f]](v, v);
}

isnine(v)
{
    return v == 9;
}
