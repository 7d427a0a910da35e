// A program that starts and ends at once: stands in for a tool that the
// configuration utility only starts.
int main()
{
    return 0;
}
