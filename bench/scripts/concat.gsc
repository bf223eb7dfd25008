// String concatenation in a loop: a string and an int make a new string.
run(n)
{
    s = "";
    for (i = 0; i < n; i++)
        s = "item" + i;
    return s;
}
