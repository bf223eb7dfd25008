// Array fill, then read.
run(n)
{
    a = [];
    for (i = 0; i < n; i++)
        a[i] = i;
    sum = 0;
    for (i = 0; i < n; i++)
        sum = sum + a[i];
    return sum;
}
