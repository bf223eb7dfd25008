// Counting loop with integer arithmetic.
run(n)
{
    sum = 0;
    for (i = 0; i < n; i++)
        sum = sum + i * 3;
    return sum;
}
