// Run by the game on one-shot triggers once they fire.
main()
{
    self delete();
}
